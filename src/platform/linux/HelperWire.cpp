/*
 * Builds, parses and transfers the helper's length-prefixed frames over a socket, bounded by a
 * deadline. EncodeHelperFrame writes the header and then the payload. DecodeHelperFrame checks the
 * header a byte at a time, so a partial buffer can already be refused. SendAll and ReceiveFrame
 * call WaitForSocket (poll) before each send or read, so a single deadline bounds the whole
 * transfer. ReceiveFrame reads until one frame decodes and ignores any bytes after it.
 */
#include "platform/linux/HelperWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace veltrano::platform {

namespace {

constexpr char kMagic[4] = {'Z', 'V', 'H', 'P'};

void AppendWireLe32(std::string& out, uint32_t value) {
  // Least significant byte first: 0x00000108 becomes 08 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller ensures that four bytes exist at `at`.
uint32_t ReadWireLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Waits for `events` until the deadline; 0, or ETIMEDOUT / errno.
int WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The remaining time is truncated to milliseconds, so less than 1 ms counts as expired. A poll
    // timeout (rc 0) loops back here and then returns ETIMEDOUT.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return ETIMEDOUT;
    pollfd pfd{fd, events, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc > 0) return 0;
  }
}

}  // namespace

// Example: the single field "Ping" gives an 8-byte payload (length 4, then the bytes) and a
// 20-byte frame.
std::string EncodeHelperFrame(uint8_t kind, const std::vector<std::string>& fields) {
  std::string payload;
  for (const std::string& field : fields) {
    AppendWireLe32(payload, static_cast<uint32_t>(field.size()));
    payload += field;
  }
  std::string frame(kMagic, sizeof(kMagic));
  frame.push_back(static_cast<char>(kHelperWireVersion));
  frame.push_back(static_cast<char>(kind));
  // The reserved bytes are zero, and the decoder never reads them.
  frame.append(2, '\0');
  AppendWireLe32(frame, static_cast<uint32_t>(payload.size()));
  return frame + payload;
}

FrameStatus DecodeHelperFrame(const std::string& bytes, uint8_t kind, size_t max_payload,
                              std::vector<std::string>& fields, size_t* used) {
  fields.clear();
  // A wrong start is refused at once, not after the rest has been waited for.
  for (size_t i = 0; i < sizeof(kMagic) && i < bytes.size(); ++i)
    if (bytes[i] != kMagic[i]) return FrameStatus::kMalformed;
  // The version is checked before the kind, and each check runs only once its byte has arrived.
  if (bytes.size() > 4 && static_cast<uint8_t>(bytes[4]) != kHelperWireVersion)
    return FrameStatus::kVersion;
  if (bytes.size() > 5 && static_cast<uint8_t>(bytes[5]) != kind) return FrameStatus::kMalformed;
  if (bytes.size() < kHelperHeaderSize) return FrameStatus::kIncomplete;
  const size_t length = ReadWireLe32(bytes, 8);
  // The length is compared with the bound before the payload is awaited, so an oversized header
  // fails without reading it.
  if (length > max_payload) return FrameStatus::kTooLarge;
  if (bytes.size() < kHelperHeaderSize + length) return FrameStatus::kIncomplete;
  size_t at = kHelperHeaderSize;
  const size_t end = kHelperHeaderSize + length;
  while (at < end) {
    // A 65th field, or 1 to 3 leftover bytes that cannot hold a length, makes the frame malformed.
    if (end - at < 4 || fields.size() == kHelperMaxFields) return FrameStatus::kMalformed;
    const size_t size = ReadWireLe32(bytes, at);
    at += 4;
    if (size > end - at) return FrameStatus::kMalformed;
    fields.push_back(bytes.substr(at, size));
    at += size;
  }
  // A payload of length 0 yields no fields and is refused.
  if (fields.empty()) return FrameStatus::kMalformed;
  if (used) *used = end;
  return FrameStatus::kComplete;
}

int SendAll(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (int rc = WaitForSocket(fd, POLLOUT, deadline)) return rc;
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    sent += static_cast<size_t>(n);
  }
  return 0;
}

int ReceiveFrame(int fd, uint8_t kind, size_t max_payload,
                 std::chrono::steady_clock::time_point deadline, std::vector<std::string>& fields) {
  std::string bytes;
  char buffer[16384];
  while (true) {
    // The whole buffer is decoded again after each read. The first pass, on an empty buffer,
    // reports kIncomplete.
    switch (DecodeHelperFrame(bytes, kind, max_payload, fields)) {
      case FrameStatus::kComplete:
        return 0;
      case FrameStatus::kMalformed:
        return EPROTO;
      case FrameStatus::kTooLarge:
        return EMSGSIZE;
      case FrameStatus::kVersion:
        return EPROTONOSUPPORT;
      case FrameStatus::kIncomplete:
        break;
    }
    if (int rc = WaitForSocket(fd, POLLIN, deadline)) return rc;
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    // The peer closed the connection before a whole frame arrived.
    if (n == 0) return EPROTO;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace veltrano::platform
