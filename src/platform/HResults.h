// The HRESULT answers of the helper service, shared by its clients and its stand-in.
#pragma once

#include <cstdint>

#include "platform/RouteHelper.h"

namespace veltrano::platform {

inline constexpr HResult kHrFalse = 1;                                          // S_FALSE
inline constexpr HResult kHrNotImplemented = static_cast<HResult>(0x80004001);  // E_NOTIMPL
inline constexpr HResult kHrFail = static_cast<HResult>(0x80004005);            // E_FAIL
inline constexpr HResult kHrAccessDenied = static_cast<HResult>(0x80070005);    // E_ACCESSDENIED
inline constexpr HResult kHrFileNotFound = static_cast<HResult>(0x80070002);
inline constexpr HResult kHrInvalidData = static_cast<HResult>(0x8007000D);  // ERROR_INVALID_DATA
inline constexpr HResult kHrInvalidArg = static_cast<HResult>(0x80070057);   // E_INVALIDARG
inline constexpr HResult kHrNotFound = static_cast<HResult>(0x80070490);     // ERROR_NOT_FOUND
inline constexpr HResult kHrTimeout = static_cast<HResult>(0x800705B4);      // ERROR_TIMEOUT
inline constexpr HResult kHrNetworkUnreachable = static_cast<HResult>(0x800704CF);
inline constexpr HResult kHrNotSupported = static_cast<HResult>(0x80070032);  // ERROR_NOT_SUPPORTED
inline constexpr HResult kHrClassNotRegistered = static_cast<HResult>(0x80040154);
inline constexpr HResult kHrServerExecFailure = static_cast<HResult>(0x80080005);

// HRESULT_FROM_WIN32
constexpr HResult HResultFromWin32(uint32_t code) {
  return code == 0 ? 0 : static_cast<HResult>((code & 0xFFFF) | 0x80070000u);
}

// An errno value as the service would answer it.
HResult HResultFromErrno(int code);

}  // namespace veltrano::platform
