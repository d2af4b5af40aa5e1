/*
 * Runs the helper's Unix socket as one single-threaded poll loop, with Open called before Run.
 * Open routes SIGTERM, SIGINT and SIGCHLD through a signalfd, then adopts the socket systemd
 * passed or binds its own. Each turn polls the signal descriptor, the listener and every pending
 * connection, waiting until the nearest deadline. Accept checks the caller and stores a
 * Connection, and Read collects bytes until a whole frame decodes, then passes it to
 * HelperMethods::Call and answers. Each connection carries one request and is closed after its
 * answer or any failure.
 */
#include "helper/HelperServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "helper/HelperLog.h"
#include "platform/linux/HelperConnection.h"
#include "platform/linux/HelperWire.h"

namespace veltrano::helper {

namespace {

// A caller who passes the check while this many requests are pending is closed without an answer.
constexpr size_t kMaxConnections = 32;
// How long Answer keeps trying to hand a reply to a caller that reads slowly.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr platform::HResult kHrTooLarge = static_cast<platform::HResult>(0x8007006F);

// Steady clock, so changes to the wall clock do not move request deadlines.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Binds `path` for everyone to connect (the caller check decides), taking over a stale socket
// but never a live one or another kind of file.
int Listen(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, hence >=, and the memcpy below copies size()+1
  // bytes.
  if (path.size() >= sizeof(address.sun_path)) {
    error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat info;
  // lstat does not follow links, so a symlink at path counts as "not a socket".
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      error = path + " exists and is not a socket";
      return -1;
    }
    // A successful connect means a process is listening. A refused connect marks the file as
    // stale, and it is unlinked so bind can reuse the path.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      error = "another helper listens on " + path;
      return -1;
    }
    unlink(path.c_str());
  }
  // Non-blocking, so Accept's loop ends when accept4 fails with nothing left to accept.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // chmod lets any local user connect to the socket file, and CheckPeer in Accept decides who is
  // served. The backlog is 64.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(path.c_str(), 0666) != 0 || listen(fd, 64) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HelperServer::HelperServer(const HelperOptions& options, HelperMethods& methods)
    : options_(options), methods_(methods) {}

HelperServer::~HelperServer() {
  for (auto& [fd, connection] : connections_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
  // Only a socket that Listen bound is unlinked, so a socket from systemd stays on disk.
  if (own_socket_) unlink(socket_path_.c_str());
  if (signal_fd_ >= 0) close(signal_fd_);
}

bool HelperServer::Open(std::string& error) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGCHLD);
  // The signals are blocked before signalfd so they queue on signal_fd_ instead of taking their
  // default action. SIGPIPE is ignored so writing to a caller that hung up fails instead of ending
  // the daemon.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    error = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  if (options_.socket_path.empty()) {
    // A negative result or zero falls through to binding a socket path below.
    const int passed = sd_listen_fds(1);
    if (passed > 1) {
      error = "systemd passed more than one socket";
      return false;
    }
    if (passed == 1) {
      listen_fd_ = SD_LISTEN_FDS_START;
      if (sd_is_socket_unix(listen_fd_, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        error = "the socket systemd passed is not a listening Unix stream socket";
        return false;
      }
      // The passed socket may arrive blocking and inheritable. Setting these flags gives what
      // Listen gives: non-blocking for Accept's loop, and close-on-exec so started children do not
      // inherit it.
      const int flags = fcntl(listen_fd_, F_GETFL);
      fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK);
      fcntl(listen_fd_, F_SETFD, FD_CLOEXEC);
      // Used here for the log lines. own_socket_ stays false, so the destructor leaves the file.
      socket_path_ = platform::kHelperSocketDefault;
      return true;
    }
  }
  socket_path_ =
      options_.socket_path.empty() ? platform::kHelperSocketDefault : options_.socket_path;
  listen_fd_ = Listen(socket_path_, error);
  own_socket_ = listen_fd_ >= 0;
  return own_socket_;
}

void HelperServer::Accept() {
  while (true) {
    // Takes every pending connection. Any accept4 failure, EAGAIN included, ends the loop.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Connection connection;
    if (!ReadPeer(fd, connection.peer)) {
      close(fd);
      continue;
    }
    const PeerVerdict verdict = CheckPeer(connection.peer, options_.group);
    if (verdict == PeerVerdict::kRefused) {
      Log(LogPriority::kWarning,
          "Refused a caller: uid " + std::to_string(connection.peer.uid) + " gid " +
              std::to_string(connection.peer.gid) + " pid " + std::to_string(connection.peer.pid) +
              " (not root, not in group " + options_.group + ", no active local session)");
      // A refused caller still gets an access-denied frame before the close, so the client learns
      // why.
      Answer(fd, platform::kHrAccessDenied, {});
      close(fd);
      continue;
    }
    // This limit is checked after the caller check, so a refused caller is answered even when the
    // table is full.
    if (connections_.size() >= kMaxConnections) {
      Log(LogPriority::kWarning, "Too many callers at once; one dropped");
      close(fd);
      continue;
    }
    // The deadline counts from acceptance: the whole request must arrive within
    // request_timeout_ms, 2000 by default.
    connection.deadline_ms = NowMs() + options_.request_timeout_ms;
    connections_[fd] = std::move(connection);
  }
}

void HelperServer::Answer(int fd, int32_t result, const std::vector<std::string>& outputs) {
  // The result goes first as decimal text, then the outputs: result 0 with outputs {"7"} is sent
  // as {"0","7"}.
  std::vector<std::string> fields{std::to_string(result)};
  fields.insert(fields.end(), outputs.begin(), outputs.end());
  // A caller that does not take its answer loses it; the daemon goes on.
  platform::SendAll(fd, platform::EncodeHelperFrame(platform::kHelperAnswer, fields),
                    std::chrono::steady_clock::now() + kAnswerWait);
}

void HelperServer::Drop(int fd) {
  close(fd);
  connections_.erase(fd);
}

bool HelperServer::Read(int fd, Connection& connection) {
  // Reads until the socket is empty (EAGAIN), until the peer closes, or until input passes one
  // header plus the largest request. Stopping at that size lets the decoder report kTooLarge
  // instead of the buffer growing without bound.
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // n == 0 is an orderly close, and other errors end the connection too. Returning false makes
    // Run drop it.
    if (n <= 0) {
      // Closed before its request was whole: nothing to answer.
      if (!connection.input.empty())
        Log(LogPriority::kWarning, "A caller (uid " + std::to_string(connection.peer.uid) +
                                       ") closed before its request was complete");
      return false;
    }
    connection.input.append(buffer, static_cast<size_t>(n));
    if (connection.input.size() > platform::kHelperHeaderSize + platform::kHelperMaxRequest) break;
  }
  std::vector<std::string> fields;
  // Decoding also runs on partial input. kIncomplete keeps the connection and its deadline for a
  // later turn.
  switch (platform::DecodeHelperFrame(connection.input, platform::kHelperRequest,
                                      platform::kHelperMaxRequest, fields)) {
    case platform::FrameStatus::kIncomplete:
      return true;
    case platform::FrameStatus::kMalformed:
      Log(LogPriority::kWarning,
          "A malformed request from uid " + std::to_string(connection.peer.uid));
      Answer(fd, platform::kHrInvalidData, {});
      return false;
    case platform::FrameStatus::kTooLarge:
      Log(LogPriority::kWarning,
          "An oversize request from uid " + std::to_string(connection.peer.uid));
      Answer(fd, kHrTooLarge, {});
      return false;
    case platform::FrameStatus::kVersion:
      Log(LogPriority::kWarning,
          "A request of another protocol version from uid " + std::to_string(connection.peer.uid));
      Answer(fd, platform::kHrNotSupported, {});
      return false;
    case platform::FrameStatus::kComplete:
      break;
  }
  std::vector<std::string> outputs;
  // Call runs on the poll loop's thread, so no other connection is read until it returns.
  const int32_t result = methods_.Call(fields, connection.peer, outputs);
  Answer(fd, result, outputs);
  // While the method ran nobody else was read: the others' time starts again.
  const long long renewed = NowMs() + options_.request_timeout_ms;
  // std::max never shortens a deadline. With a 2000 ms limit and a method that ran 1500 ms, a
  // connection that was due 100 ms from now is moved to 2000 ms after the call.
  for (auto& [other_fd, other] : connections_)
    other.deadline_ms = std::max(other.deadline_ms, renewed);
  return false;
}

void HelperServer::ReapChildren() {
  while (true) {
    // One signalfd read can stand for several children, so WNOHANG is repeated until none is left.
    // Exit statuses are discarded.
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) return;
    methods_.ChildEnded(pid);
  }
}

int HelperServer::Run() {
  Log(LogPriority::kInfo, "Listening on " + socket_path_);
  // The ready line for whoever started us by hand or from a test.
  std::printf("zorvik-helper listening %s\n", socket_path_.c_str());
  std::fflush(stdout);
  while (true) {
    // Index 0 is the signal descriptor, 1 is the listener, and 2 onward are the connections. The
    // loops below depend on these positions.
    std::vector<pollfd> fds{{signal_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    long long next_deadline = -1;
    for (const auto& [fd, connection] : connections_) {
      fds.push_back({fd, POLLIN, 0});
      if (next_deadline < 0 || connection.deadline_ms < next_deadline)
        next_deadline = connection.deadline_ms;
    }
    // Waits until the nearest deadline, and 0 when that deadline has passed: a deadline 300 ms
    // away gives 300. With no connections, -1 waits until an event arrives.
    const int wait =
        next_deadline < 0 ? -1 : static_cast<int>(std::max(0LL, next_deadline - NowMs()));
    // On EINTR every revents stays at its initial zero, and the rest of the turn still runs.
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      Log(LogPriority::kError, std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      bool stop = false;
      // Each read returns one siginfo until the descriptor is empty. Any signal other than SIGCHLD
      // (only SIGTERM and SIGINT are routed here) stops Run with 0 after the drain.
      while (read(signal_fd_, &info, sizeof(info)) == sizeof(info)) {
        if (info.ssi_signo == SIGCHLD)
          ReapChildren();
        else
          stop = true;
      }
      if (stop) {
        Log(LogPriority::kInfo, "Stopping");
        return 0;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      const int fd = fds[i].fd;
      auto found = connections_.find(fd);
      if (found == connections_.end()) continue;
      // Any event, including POLLHUP or POLLERR, goes through Read, which returns false on EOF or
      // error.
      if (fds[i].revents && !Read(fd, found->second)) Drop(fd);
    }
    // Requests still incomplete at their deadline are dropped: a slow caller holds nothing.
    const long long now = NowMs();
    // Runs after reading, so requests that completed this turn are already gone, and deadlines
    // renewed in Read are respected.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.deadline_ms > now) {
        ++it;
        continue;
      }
      Log(LogPriority::kWarning, "A request from uid " + std::to_string(it->second.peer.uid) +
                                     " was not complete in time");
      // A timed-out caller is closed without an answer.
      close(it->first);
      it = connections_.erase(it);
    }
    // Accepting last means new connections join the next turn's poll and its deadline calculation.
    if (fds[1].revents & POLLIN) Accept();
  }
}

}  // namespace veltrano::helper
