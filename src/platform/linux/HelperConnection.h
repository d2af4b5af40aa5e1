// One call to the helper daemon zorvik-helper: connect to its socket, send the method and its
// arguments, read the answer, close - the service's "create per call".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/HResults.h"

namespace veltrano::platform {

inline constexpr const char* kHelperSocketVariable = "VELTRANO_HELPER_SOCKET";
inline constexpr const char* kHelperSocketDefault = "/run/zorvik/helper.sock";

// VELTRANO_HELPER_SOCKET when set, else /run/zorvik/helper.sock.
std::string HelperSocketPath();

// The method's HRESULT, with its out values in `outputs`. When the daemon cannot be reached the
// answer is kHrServerExecFailure (nothing listens), kHrTimeout or kHrInvalidData (an answer that
// is no frame of ours), as a COM activation would fail.
HResult CallHelper(const std::string& socket_path, const std::string& method,
                   const std::vector<std::string>& arguments, std::vector<std::string>& outputs,
                   std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace veltrano::platform
