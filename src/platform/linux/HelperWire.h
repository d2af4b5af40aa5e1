// The helper daemon's wire format, spoken on its Unix socket: one connection carries one request
// and its answer. A frame is a 12-byte header - the magic "ZVHP", the version, the kind (request
// or answer), two reserved bytes and the payload's length (little-endian) - followed by the
// payload: up to 64 fields, each a 4-byte little-endian length and its bytes. A request's fields
// are the method's name and its arguments; an answer's are the HRESULT (decimal) and the method's
// out values. Numbers and flags travel as decimal text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::platform {

inline constexpr uint8_t kHelperWireVersion = 1;
inline constexpr uint8_t kHelperRequest = 1;
inline constexpr uint8_t kHelperAnswer = 2;
inline constexpr size_t kHelperHeaderSize = 12;
inline constexpr size_t kHelperMaxFields = 64;
// A request holds a filter document at most; an answer may hold the network state report.
inline constexpr size_t kHelperMaxRequest = 1 << 20;
inline constexpr size_t kHelperMaxAnswer = 8 << 20;

std::string EncodeHelperFrame(uint8_t kind, const std::vector<std::string>& fields);

enum class FrameStatus {
  kComplete,    // `fields` holds the frame's fields
  kIncomplete,  // more bytes are needed
  kMalformed,   // wrong magic or kind, or fields that do not add up
  kTooLarge,    // the header states more than the bound
  kVersion,     // another version of the format
};

// Decodes the frame at the start of `bytes`; `used` gets the frame's size when complete.
FrameStatus DecodeHelperFrame(const std::string& bytes, uint8_t kind, size_t max_payload,
                              std::vector<std::string>& fields, size_t* used = nullptr);

// Writes all of `bytes` to a non-blocking or blocking socket before `deadline`. 0 or errno.
int SendAll(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline);

// Reads one frame of `kind` before `deadline`. 0, or ETIMEDOUT, EPROTO (malformed or closed
// early), EMSGSIZE (over the bound), EPROTONOSUPPORT (another version), or the socket's errno.
int ReceiveFrame(int fd, uint8_t kind, size_t max_payload,
                 std::chrono::steady_clock::time_point deadline, std::vector<std::string>& fields);

}  // namespace veltrano::platform
