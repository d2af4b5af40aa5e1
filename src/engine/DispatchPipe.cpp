/*
 * Talks to the dispatch over a non-blocking Unix-domain stream socket using a length-framed
 * request and answer. Each public call takes the object's lock. Request opens the socket when
 * needed: it looks up the platform's socket when no path is set, then checks the peer's
 * credentials. It writes one frame, reads the 8-byte answer header and then the rest. After any
 * failure it closes the descriptor, so the next call reconnects. Every wait for readiness runs
 * against a steady-clock deadline, and the four command helpers only wrap Request.
 */
#include "engine/DispatchPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/DispatchSocketPath.h"

namespace veltrano {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Byte order is fixed regardless of the host: 0x00100200 goes out as the bytes 00 02 10 00.
void PutLe32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// The inverse of PutLe32: the bytes 08 00 00 00 read back as 8.
uint32_t GetLe32(const unsigned char* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

// 0 when `events` are ready before the deadline, else kDispatchTimeout or a failure code.
int32_t WaitReady(int fd, short events, SteadyClock::time_point deadline) {
  // The time left is recomputed each round, so a retry after EINTR only gets what remains of the
  // deadline instead of a fresh wait.
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A poll that timed out returns 0 and lands here on the next round, which is where the timeout
    // is reported.
    if (left <= 0) return kDispatchTimeout;
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    // Any poll failure other than an interrupted call is reported as a broken pipe.
    if (rc < 0) return kDispatchBrokenPipe;
    // Error and hang-up conditions also count as ready; the read or send that follows then fails
    // and reports them.
    if (rc > 0) return 0;
  }
}

int32_t ReadExactly(int fd, unsigned char* out, size_t size, SteadyClock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    if (int32_t rc = WaitReady(fd, POLLIN, deadline)) return rc;
    ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A read of 0 bytes means the peer closed before `size` bytes arrived.
    if (n <= 0) return kDispatchBrokenPipe;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int32_t WriteAllBefore(int fd, const unsigned char* data, size_t size, SteadyClock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    if (int32_t rc = WaitReady(fd, POLLOUT, deadline)) return rc;
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; the send fails instead and is
    // reported as a broken pipe.
    ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return kDispatchBrokenPipe;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The datapath runs as this user or as the system; anyone else listening there is not it.
bool PeerTrusted(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  // SO_PEERCRED gives the uid of the process at the other end of the socket; uid 0 is the system
  // account.
  return peer.uid == geteuid() || peer.uid == 0;
}

}  // namespace

DispatchPipe::DispatchPipe(std::string socket_path, std::chrono::milliseconds wait,
                           size_t max_answer)
    : socket_path_(std::move(socket_path)), wait_(wait), max_answer_(max_answer) {}

DispatchPipe::~DispatchPipe() { Close(); }

int32_t DispatchPipe::Open() {
  std::lock_guard lock(mutex_);
  return OpenLocked();
}

void DispatchPipe::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

bool DispatchPipe::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

// Closing first makes the next request connect to the new path instead of reusing the descriptor
// for the old one.
void DispatchPipe::SetSocketPath(const std::string& socket_path) {
  std::lock_guard lock(mutex_);
  CloseLocked();
  socket_path_ = socket_path;
}

void DispatchPipe::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int32_t DispatchPipe::OpenLocked() {
  // An open descriptor is reused, so Open and every Request after a success cost no reconnect.
  if (fd_ >= 0) return 0;
  std::string path = socket_path_;
  // With no fixed path, the location is looked up again at every open.
  if (path.empty()) {
    platform::DispatchSocketLocation location = platform::DispatchSocket();
    // In a shared folder someone else could stand in for the dispatch.
    if (!location.chosen_by_user &&
        !platform::IsPrivateFolder(platform::SocketFolder(location.path)))
      return kDispatchAccessDenied;
    path = location.path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its NUL, so a path that does not fit is refused rather than
  // truncated.
  if (path.size() >= sizeof(address.sun_path)) return kDispatchNotFound;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // Non-blocking mode lets poll bound the connect and all I/O; CLOEXEC keeps the descriptor from
  // being inherited across exec by programs started later.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kDispatchNotFound;
  const auto deadline = SteadyClock::now() + wait_;
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    if (errno == EINTR) continue;
    // A full backlog is the busy pipe: wait for it, within the bound, and try again.
    if (errno == EAGAIN) {
      if (SteadyClock::now() >= deadline) {
        close(fd);
        return kDispatchBusy;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    close(fd);
    // EACCES from connect means the socket file's permissions refuse this user.
    return errno == EACCES ? kDispatchAccessDenied : kDispatchNotFound;
  }
  // The peer is checked right after connecting, before any request bytes are sent.
  if (!PeerTrusted(fd)) {
    close(fd);
    return kDispatchAccessDenied;
  }
  fd_ = fd;
  return 0;
}

int32_t DispatchPipe::ExchangeLocked(uint32_t command, const std::string& text,
                                     std::string& answer) {
  // The 8-byte header and the text must fit the 4096-byte buffer, so the text can be at most 4088
  // bytes.
  if (text.size() > kMessageSize - 8) return kDispatchInvalidParameter;
  if (int32_t rc = OpenLocked()) return rc;

  std::vector<unsigned char> buffer(kMessageSize, 0);
  // For example, "ifindex=3" is 9 bytes and gives a total of 17; only those 17 bytes are written,
  // not the whole buffer.
  const uint32_t total = static_cast<uint32_t>(8 + text.size());
  PutLe32(buffer.data(), command);
  PutLe32(buffer.data() + 4, total);
  std::memcpy(buffer.data() + 8, text.data(), text.size());
  if (int32_t rc = WriteAllBefore(fd_, buffer.data(), total, SteadyClock::now() + wait_)) return rc;

  std::fill(buffer.begin(), buffer.end(), 0);
  // One deadline covers both reads of the answer: the header and the rest.
  const auto deadline = SteadyClock::now() + wait_;
  if (int32_t rc = ReadExactly(fd_, buffer.data(), 8, deadline)) return rc;
  // Only the status word's first byte is checked.
  if (buffer[0] != 0) return kDispatchErrorAnswer;
  const uint32_t length = GetLe32(buffer.data() + 4);
  // A length under 8 cannot even cover its own header.
  if (length < 8) return kDispatchInvalidData;
  // This check comes before the resize, so an announced length never allocates more than
  // max_answer_.
  if (length > max_answer_) return kDispatchMoreData;
  // For example, a length of 6000 grows the buffer to 6000, while a length of 100 keeps it at
  // 4096.
  if (length > buffer.size()) buffer.resize(length, 0);
  if (int32_t rc = ReadExactly(fd_, buffer.data() + 8, length - 8, deadline)) return rc;

  const char* start = reinterpret_cast<const char*>(buffer.data() + 8);
  // A length of exactly 8 gives an empty answer.
  answer.assign(start, strnlen(start, length - 8));
  return 0;
}

int32_t DispatchPipe::Request(uint32_t command, const std::string& text, std::string& answer) {
  // The answer is emptied even when the exchange then fails.
  answer.clear();
  std::lock_guard lock(mutex_);
  int32_t rc = ExchangeLocked(command, text, answer);
  // Whatever is left in the stream after a failure would be taken for the next answer.
  if (rc != 0) CloseLocked();
  return rc;
}

int32_t DispatchPipe::QueryStatus(std::string& status_text) {
  return Request(kDispatchStatus, {}, status_text);
}

int32_t DispatchPipe::StopDatapath() {
  std::string unused;
  return Request(kDispatchStop, {}, unused);
}

int32_t DispatchPipe::SetHotspotIfIndex(int32_t index) {
  std::string unused;
  return Request(kDispatchSetHotspot, "ifindex=" + std::to_string(index < 0 ? 0 : index), unused);
}

int32_t DispatchPipe::GetHotspotIfIndex(int32_t& index) {
  index = 0;
  std::string answer;
  if (int32_t rc = Request(kDispatchGetHotspot, {}, answer)) return rc;
  // For example, "ifindex=7\n" yields "7"; without a line feed the number runs to the end of the
  // answer.
  size_t equals = answer.find('=');
  if (equals == std::string::npos) return kDispatchInvalidData;
  size_t end = answer.find('\n', equals + 1);
  std::string number =
      answer.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
  // As atoi would read it: leading spaces, a sign, digits; nothing readable is 0.
  size_t at = 0;
  while (at < number.size() && (number[at] == ' ' || number[at] == '\t' || number[at] == '\r'))
    ++at;
  bool negative = false;
  if (at < number.size() && (number[at] == '-' || number[at] == '+'))
    negative = number[at++] == '-';
  int64_t value = 0;
  // Reading stops once the value passes INT32_MAX, so the int64 cannot overflow. For example,
  // "99999999999" clamps to 2147483647, and a leading "-" gives -2147483647.
  while (at < number.size() && number[at] >= '0' && number[at] <= '9' && value <= INT32_MAX)
    value = value * 10 + (number[at++] - '0');
  if (value > INT32_MAX) value = INT32_MAX;
  index = static_cast<int32_t>(negative ? -value : value);
  return 0;
}

DispatchPipe& ProcessDispatchPipe() {
  // The pipe is never deleted, so no destructor runs at exit and the descriptor goes away with the
  // process.
  static DispatchPipe* pipe = new DispatchPipe();  // used by engine threads until exit
  return *pipe;
}

}  // namespace veltrano
