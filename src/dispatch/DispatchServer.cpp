/*
 * Serves the datapath's control socket, an owner-only Unix stream socket. Each caller sends frames
 * made of a command, a total length and text, with a little-endian 32-bit header and at most 64
 * KiB per frame, and gets back frames of status, total length and text. Run is a single-threaded
 * poll loop over a signal fd, a self-pipe whose write end is handed to the session on "run", the
 * listening socket and up to 32 clients. It also polls the session every half second. All output
 * is buffered per client and flushed without blocking, including events that Broadcast queues for
 * subscribers. Listen must succeed before Run is called.
 */
#include "dispatch/DispatchServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dispatch/DispatchLog.h"

namespace veltrano::dispatch {

namespace {

// The largest accepted request, including its 8-byte header; a larger declared length drops the
// caller.
constexpr size_t kMaxRequest = 64 * 1024;
constexpr size_t kMaxClients = 32;
constexpr int kPollPeriodMs = 500;
constexpr uint32_t kStatusError = 1;

// Reads four bytes at `at` as little-endian; the caller makes sure that at+4 does not exceed the
// size.
uint32_t GetLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

void PutLe32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// "ifindex=<decimal>"; false for anything else.
bool ParseIfIndex(const std::string& text, int32_t& index) {
  const std::string prefix = "ifindex=";
  // The number part must be 1 to 11 characters, room enough for "-2147483648".
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size() || text.size() > prefix.size() + 11)
    return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str() + prefix.size(), &end, 10);
  // Checking *end rejects trailing text such as "ifindex=3x", and the range test keeps the cast
  // exact.
  if (errno || *end || value < INT32_MIN || value > INT32_MAX) return false;
  index = static_cast<int32_t>(value);
  return true;
}

}  // namespace

DispatchServer::DispatchServer(const DispatchOptions& options, TunnelSession& session)
    : options_(options), session_(session) {}

DispatchServer::~DispatchServer() {
  for (auto& entry : clients_) close(entry.first);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    // Only our own socket file: another datapath may have taken the name since.
    struct stat now;
    if (lstat(options_.socket_path.c_str(), &now) == 0 && now.st_ino == inode_ &&
        now.st_dev == device_)
      unlink(options_.socket_path.c_str());
  }
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool DispatchServer::Listen(std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = options_.socket_path;
  // sun_path also needs room for the terminating NUL, hence the >=.
  if (path.size() >= sizeof(address.sun_path)) {
    message = "Socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat info;
  // Only a socket is ever unlinked here; any other file at the path makes Listen fail.
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      message = path + " exists and is not a socket";
      return false;
    }
    unlink(path.c_str());  // a stale socket of an earlier run (the helper runs one datapath)
  }
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The wake pipe is nonblocking so Run can drain it fully without blocking.
  if (listen_fd_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    message = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const mode_t old_mask = umask(077);  // owner only from the start
  const int rc = bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // umask is process-wide, so it is restored right after bind.
  umask(old_mask);
  if (rc != 0 || listen(listen_fd_, 16) != 0) {
    message = "Cannot listen on " + path + ": " + std::strerror(errno);
    return false;
  }
  // The socket file's identity is recorded so that Allowed and the destructor can tell it apart
  // from a file that later takes the same path.
  if (lstat(path.c_str(), &info) == 0) {
    inode_ = info.st_ino;
    device_ = info.st_dev;
  }
  return true;
}

// Root may always talk; any other peer must have the uid that owns the socket file, and only while
// that file is still the one this server bound.
bool DispatchServer::Allowed(int fd) const {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  if (peer.uid == 0) return true;
  // The helper hands the socket to the session's user; its owner is who may talk to us.
  struct stat info;
  return lstat(options_.socket_path.c_str(), &info) == 0 && info.st_ino == inode_ &&
         peer.uid == info.st_uid;
}

// The length field counts the 8-byte header too: e.g. the text "OK" gives the status, then 10,
// then "OK".
void DispatchServer::Frame(std::string& out, uint32_t status, const std::string& text) {
  PutLe32(out, status);
  PutLe32(out, static_cast<uint32_t>(8 + text.size()));
  out += text;
}

// Only queues the event; the flush loop in Run sends it.
void DispatchServer::Broadcast(const char* event) {
  for (auto& entry : clients_)
    if (entry.second.subscriber) Frame(entry.second.output, 0, event);
}

DispatchServer::Answer DispatchServer::Control(const std::string& verb, Client& client) {
  if (verb == "run") {
    // The session gets the wake pipe's write end; anything written there makes Run poll the
    // session at once.
    session_.StartRegistration(wake_[1]);
    return {0, "ok"};
  }
  if (verb == "stop") {
    session_.Stop();
    return {0, "ok"};
  }
  if (verb == "state") return {0, session_.StatusText()};
  if (verb == "subscribe") {
    client.subscriber = true;
    // What already happened is owed at once, after the acknowledgement.
    Answer answer{0, "subscribed"};
    if (const char* event = session_.CurrentEvent()) {
      // The caller frames the returned answer, so queuing "subscribed" here first keeps the two
      // frames in that order.
      Frame(client.output, 0, answer.text);
      return {0, event};
    }
    return answer;
  }
  if (verb == "quit") {
    quit_ = true;
    return {0, "ok"};
  }
  return {kStatusError, "unknown verb"};
}

DispatchServer::Answer DispatchServer::Handle(uint32_t command, const std::string& text,
                                              Client& client) {
  switch (command) {
    case kCommandStatus:
      return {0, session_.StatusText()};
    case kCommandStop:
      session_.Stop();
      return {0, "OK"};
    case kCommandSetHotspot: {
      int32_t index = 0;
      if (!ParseIfIndex(text, index)) return {kStatusError, "bad ifindex"};
      // Negative indexes are stored as 0.
      hotspot_index_ = index < 0 ? 0 : index;
      return {0, "OK"};
    }
    case kCommandGetHotspot:
      // Answers in the same form that ParseIfIndex accepts, with a trailing newline.
      return {0, "ifindex=" + std::to_string(hotspot_index_) + "\n"};
    case kCommandProgram:
      if (text == "diagnose") return {0, session_.StatusText()};
      return {kStatusError, "not supported by this datapath: " + text};
    case kCommandControl:
      return Control(text, client);
    default:
      return {kStatusError, "unknown command"};
  }
}

void DispatchServer::Run(int signal_fd) {
  // next_poll starts at now, so the first pass polls the session immediately.
  auto next_poll = TunnelSession::Clock::now();
  while (!quit_) {
    std::vector<pollfd> fds;
    // Positions 0, 1 and 2 are fixed (signal, wake pipe, listener) and clients follow from index
    // 3, which the code below relies on.
    fds.push_back({signal_fd, POLLIN, 0});
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    // POLLOUT is requested only while output is pending; otherwise poll would wake at once on any
    // writable socket.
    for (auto& entry : clients_)
      fds.push_back(
          {entry.first, static_cast<short>(POLLIN | (entry.second.output.empty() ? 0 : POLLOUT)),
           0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          next_poll - TunnelSession::Clock::now())
                          .count();
    // The timeout is the time left until the next session poll, or 0 once that is overdue.
    const int ready = poll(fds.data(), fds.size(), left < 0 ? 0 : static_cast<int>(left));
    // EINTR just starts the loop again; any other poll error ends Run.
    if (ready < 0 && errno != EINTR) break;
    // Any event on the signal fd stops the loop; the fd is not read here.
    if (ready > 0 && fds[0].revents) break;
    bool woken = false;
    if (ready > 0 && fds[1].revents) {
      char drain[64];
      // The pipe is emptied completely so that one wakeup does not make poll return again.
      while (read(wake_[0], drain, sizeof(drain)) > 0) {
      }
      woken = true;
    }
    // A wakeup polls the session early and restarts the half-second period.
    if (woken || TunnelSession::Clock::now() >= next_poll) {
      session_.Poll(TunnelSession::Clock::now());
      next_poll = TunnelSession::Clock::now() + std::chrono::milliseconds(kPollPeriodMs);
    }
    if (ready > 0 && (fds[2].revents & POLLIN)) {
      // The listener is nonblocking, so connections are accepted until accept reports that none
      // are pending.
      for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        // Callers are closed both when the table is full and when the peer is not allowed; only a
        // refused peer is logged.
        if (clients_.size() >= kMaxClients || !Allowed(fd)) {
          if (clients_.size() < kMaxClients) Log(LogPriority::kWarning, "Refused a caller");
          close(fd);
          continue;
        }
        // operator[] inserts a default-constructed Client for the new fd.
        clients_[fd];
      }
    }
    // Clients accepted in this pass are not in fds yet; they are served from the next pass on.
    for (size_t i = 3; ready > 0 && i < fds.size(); ++i) {
      auto found = clients_.find(fds[i].fd);
      if (found == clients_.end()) continue;
      Client& client = found->second;
      bool drop = false;
      if (fds[i].revents & POLLIN) {
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        // One read per pass: EAGAIN or EINTR keep the client, while end of file or any other error
        // drops it.
        if (n > 0)
          client.input.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
          drop = true;
      } else if (fds[i].revents & (POLLHUP | POLLERR)) {
        drop = true;
      }
      // Every complete frame in the buffer is handled in arrival order; e.g. a frame whose total
      // is 12 carries 4 bytes of text and is handled only once all 12 bytes are buffered. A
      // declared total under 8 or over kMaxRequest drops the client.
      while (!drop && client.input.size() >= 8) {
        const uint32_t total = GetLe32(client.input, 4);
        if (total < 8 || total > kMaxRequest) {
          drop = true;
          break;
        }
        if (client.input.size() < total) break;
        const uint32_t command = GetLe32(client.input, 0);
        const std::string text = client.input.substr(8, total - 8);
        client.input.erase(0, total);
        const Answer answer = Handle(command, text, client);
        Frame(client.output, answer.status, answer.text);
      }
      // A dropped client's queued output is discarded with it.
      if (drop) {
        close(fds[i].fd);
        clients_.erase(found);
      }
    }
    // Answers and events go out (also those that the session's poll produced).
    for (auto it = clients_.begin(); it != clients_.end();) {
      Client& client = it->second;
      if (!client.output.empty()) {
        // MSG_NOSIGNAL stops a vanished peer from raising SIGPIPE, and a partial send leaves the
        // rest queued for later passes.
        const ssize_t n = send(it->first, client.output.data(), client.output.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          client.output.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          close(it->first);
          it = clients_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
}

}  // namespace veltrano::dispatch
