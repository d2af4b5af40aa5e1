/*
 * Client side of the dispatch control socket. A frame is an 8-byte header, made of two
 * little-endian 32-bit words (the command word, then the total length including the header),
 * followed by the text; in an answer, a nonzero first header byte marks an error status.
 * SendDispatchControl connects, sends one verb and reads one answer. DispatchEventStream keeps a
 * subscribed connection open and reads one frame per Next call. Connect, send and read share one
 * deadline taken from wait_ms, and errors come back as positive errno values.
 */
#include "platform/standin/DispatchControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace veltrano::platform {

namespace {

// Upper bound on a verb's length and on an answer body's length, in bytes.
constexpr size_t kMaxControlAnswer = 4096;

// Least significant byte first: 0x7F000001 is written as the bytes 01 00 00 7F.
void PutLe32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Each byte goes through unsigned char so that a byte such as 0xFF is not sign-extended before it
// is shifted.
uint32_t GetLe32(const char* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return value;
}

// Closes the descriptor when it goes out of scope, so every early return in SendDispatchControl
// after connecting releases the socket.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` until the deadline; 0, or ETIMEDOUT / errno.
int WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // The remaining time is recomputed on each pass, so retries after EINTR never stretch the
  // deadline.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Truncated to whole milliseconds: less than 1 ms left counts as a timeout.
    if (left <= 0) return ETIMEDOUT;
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc > 0) return 0;
  }
}

// The socket is non-blocking, so EAGAIN only leads back to WaitFor; a read of 0 means the peer
// closed in the middle of a frame, which is reported as EPROTO.
int ReadExactly(int fd, char* out, size_t size, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    if (int rc = WaitFor(fd, POLLIN, deadline)) return rc;
    ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    if (n == 0) return EPROTO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Connects to the socket within the deadline; the descriptor or -errno.
int ConnectDispatch(const std::string& socket_path,
                    std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so the path must be strictly shorter than the
  // field; an empty path is rejected the same way.
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) return -ENAMETOOLONG;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Non-blocking, so connect, send and read never block past the deadline; every wait goes through
  // poll.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  // A full backlog answers EAGAIN at once; try again until the wait is over.
  while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      // EAGAIN that lasts until the deadline is reported as a timeout; other errors, such as
      // ENOENT or ECONNREFUSED, are passed on negated.
      return error == EAGAIN ? -ETIMEDOUT : -error;
    }
    // 10 ms between connection attempts while the backlog is full.
    usleep(10000);
  }
  return fd;
}

// For the verb "run" the frame is 11 bytes: the command word, the length 8 + 3, then "run".
// MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
int SendControlFrame(int fd, const std::string& verb,
                     std::chrono::steady_clock::time_point deadline) {
  std::string message(8, '\0');
  PutLe32(message.data(), kDispatchControlCommand);
  PutLe32(message.data() + 4, static_cast<uint32_t>(8 + verb.size()));
  message += verb;
  size_t sent = 0;
  while (sent < message.size()) {
    if (int rc = WaitFor(fd, POLLOUT, deadline)) return rc;
    ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    sent += static_cast<size_t>(n);
  }
  return 0;
}

// One answer frame; EPROTO for a malformed one or one with an error status.
int ReadFrame(int fd, std::string& text, std::chrono::steady_clock::time_point deadline) {
  char header[8];
  if (int rc = ReadExactly(fd, header, sizeof(header), deadline)) return rc;
  uint32_t total = GetLe32(header + 4);
  // A total below 8 would wrap around in total - 8; a body over kMaxControlAnswer is rejected
  // before any memory is set aside for it.
  if (total < 8 || total - 8 > kMaxControlAnswer) return EPROTO;
  text.assign(total - 8, '\0');
  if (int rc = ReadExactly(fd, text.data(), text.size(), deadline)) return rc;
  // The status byte is checked only after the body has been read, so text holds the body of an
  // error answer too.
  return header[0] != 0 ? EPROTO : 0;
}

}  // namespace

int SendDispatchControl(const std::string& socket_path, const std::string& verb, int wait_ms,
                        std::string* answer) {
  if (answer) answer->clear();
  // Checked before connecting, so an oversized verb costs no connection.
  if (verb.size() > kMaxControlAnswer) return EINVAL;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  const int connected = ConnectDispatch(socket_path, deadline);
  // ConnectDispatch returns -errno; the sign is flipped back here.
  if (connected < 0) return -connected;
  Fd fd(connected);
  if (int rc = SendControlFrame(fd.get(), verb, deadline)) return rc;
  std::string text;
  const int rc = ReadFrame(fd.get(), text, deadline);
  // For an answer with an error status, the caller still gets its body together with EPROTO.
  if (answer && (rc == 0 || rc == EPROTO)) *answer = text;
  return rc;
}

DispatchEventStream::~DispatchEventStream() {
  if (fd_ >= 0) close(fd_);
}

// Any earlier connection is closed first; fd_ stays -1 unless the whole subscribe handshake
// succeeds.
int DispatchEventStream::Open(const std::string& socket_path, int wait_ms) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  const int fd = ConnectDispatch(socket_path, deadline);
  if (fd < 0) return -fd;
  std::string answer;
  int rc = SendControlFrame(fd, "subscribe", deadline);
  if (rc == 0) rc = ReadFrame(fd, answer, deadline);
  // Any other answer text, even one without an error status, fails the handshake.
  if (rc == 0 && answer != "subscribed") rc = EPROTO;
  if (rc != 0) {
    close(fd);
    return rc;
  }
  fd_ = fd;
  return 0;
}

// The first wait uses wait_ms directly; an interrupted poll is reported as ETIMEDOUT, so the
// caller simply calls Next again.
int DispatchEventStream::Next(std::string& event, int wait_ms) {
  if (fd_ < 0) return ENOTCONN;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  pollfd pfd{fd_, POLLIN, 0};
  const int ready = poll(&pfd, 1, wait_ms);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno == EINTR ? ETIMEDOUT : errno;
  // A frame has begun: the rest follows at once.
  const int rc = ReadFrame(fd_, event, deadline + std::chrono::seconds(1));
  if (rc != 0) {
    close(fd_);
    fd_ = -1;
  }
  return rc;
}

}  // namespace veltrano::platform
