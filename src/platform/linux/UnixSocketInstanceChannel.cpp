#include "platform/linux/UnixSocketInstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/DispatchSocketPath.h"
#include "platform/linux/LinuxDataDirectory.h"

namespace veltrano::platform {

namespace {

// A slow or stuck peer must not hold either side for long. The running copy gives a second copy
// less time to deliver its text than a second copy waits for the answer, so one stuck sender
// does not make the next one give up.
constexpr int kReceiveLimitMs = 2000;
constexpr int kSendLimitMs = 5000;

// Every text starts with this mark, so a connection that sends nothing (another copy checking
// whether one runs) is not mistaken for an empty text.
constexpr char kTextMark = 'T';

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool FillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) {
    SetError(error, "socket path too long: " + path);
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof(cred) &&
         cred.uid == geteuid();
}

int MillisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool WaitForPeer(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int left = MillisLeft(deadline);
    if (left == 0) return false;
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

bool SendAll(int fd, const char* data, size_t length,
             std::chrono::steady_clock::time_point deadline) {
  while (length > 0) {
    if (!WaitForPeer(fd, POLLOUT, deadline)) return false;
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side; false when it sends more than `limit` bytes, stalls or
// fails.
bool ReceiveAll(int fd, size_t limit, std::chrono::steady_clock::time_point deadline,
                std::string* text) {
  char buffer[1024];
  for (;;) {
    if (!WaitForPeer(fd, POLLIN, deadline)) return false;
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (text->size() + static_cast<size_t>(n) > limit) return false;
    text->append(buffer, static_cast<size_t>(n));
  }
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

UnixSocketInstanceChannel::UnixSocketInstanceChannel(std::string folder)
    : folder_(std::move(folder)) {}

UnixSocketInstanceChannel::~UnixSocketInstanceChannel() { StopListening(); }

std::string UnixSocketInstanceChannel::SocketPath(bool create, std::string* error) const {
  std::string folder = folder_;
  if (folder.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && IsPrivateFolder(runtime)) {
      folder = runtime;
    } else {
      // Never a shared folder such as /tmp, where another user could take the name first: the
      // data directory is the user's own and made private.
      folder = create ? LinuxDataDirectory().Ensure()
                      : LinuxDataDirectory::UserDataHome() + "/" + kDataFolderName;
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!IsPrivateFolder(folder)) {
    SetError(error, "folder is missing or not private to this user: " + folder);
    return {};
  }
  return folder + "/" + kSocketName;
}

InstanceChannel::ListenResult UnixSocketInstanceChannel::Listen(Handler handler,
                                                                std::string* error) {
  std::lock_guard lock(mutex_);
  if (listen_fd_ >= 0) return ListenResult::kListening;
  std::string path = SocketPath(true, error);
  if (path.empty()) return ListenResult::kFailed;
  sockaddr_un address;
  if (!FillAddress(path, &address, error)) return ListenResult::kFailed;

  // Two copies starting at once must not both take a stale socket away.
  FileLock file_lock(path.substr(0, path.rfind('/')) + "/ZORVIK.lock");
  if (!file_lock.held()) {
    SetError(error, ErrnoText("cannot lock the instance folder"));
    return ListenResult::kFailed;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, ErrnoText("socket"));
    return ListenResult::kFailed;
  }
  auto fail = [&](const std::string& text) {
    SetError(error, text);
    close(fd);
    return ListenResult::kFailed;
  };
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EADDRINUSE) return fail(ErrnoText("bind"));
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return fail(ErrnoText("socket"));
    int rc = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int connect_errno = errno;
    close(probe);
    if (rc == 0) {
      close(fd);
      return ListenResult::kOtherCopyRunning;
    }
    if (connect_errno != ECONNREFUSED) {
      errno = connect_errno;
      return fail(ErrnoText("connect"));
    }
    // Left behind by a copy that ended without cleaning up.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      return fail("unexpected file in the way: " + path);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      return fail(ErrnoText("bind"));
  }
  chmod(path.c_str(), 0600);
  if (listen(fd, 8) != 0) {
    unlink(path.c_str());
    return fail(ErrnoText("listen"));
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    unlink(path.c_str());
    return fail(ErrnoText("pipe"));
  }
  struct stat st {};
  stat(path.c_str(), &st);
  bound_dev_ = st.st_dev;
  bound_ino_ = st.st_ino;
  bound_path_ = path;
  listen_fd_ = fd;
  stop_read_ = pipe_fds[0];
  stop_write_ = pipe_fds[1];
  handler_ = std::move(handler);
  thread_ = std::thread(&UnixSocketInstanceChannel::Serve, this);
  return ListenResult::kListening;
}

void UnixSocketInstanceChannel::StopListening() {
  std::lock_guard lock(mutex_);
  if (listen_fd_ < 0) return;
  char stop = 1;
  while (write(stop_write_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  // Remove the socket only when it is still ours: a later copy may have replaced it.
  struct stat st {};
  if (stat(bound_path_.c_str(), &st) == 0 && st.st_dev == bound_dev_ && st.st_ino == bound_ino_)
    unlink(bound_path_.c_str());
  close(listen_fd_);
  close(stop_read_);
  close(stop_write_);
  listen_fd_ = stop_read_ = stop_write_ = -1;
  bound_path_.clear();
  handler_ = nullptr;
}

void UnixSocketInstanceChannel::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ServeOne(client);
      close(client);
    }
  }
}

void UnixSocketInstanceChannel::ServeOne(int fd) {
  if (!PeerIsSameUser(fd)) return;  // not ours to talk to: no answer at all
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveLimitMs);
  std::string text;
  bool complete = ReceiveAll(fd, kMaxMessageBytes + 1, deadline, &text);
  if (complete && text.empty()) return;  // a copy that only looked whether we run
  bool taken = complete && text[0] == kTextMark && handler_ && handler_(text.substr(1));
  char answer = taken ? '1' : '0';
  SendAll(fd, &answer, 1,
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveLimitMs));
}

bool UnixSocketInstanceChannel::SendToRunning(const std::string& text, std::string* error) {
  if (text.size() > kMaxMessageBytes) {
    SetError(error, "text too long for the hand-over");
    return false;
  }
  std::string path = SocketPath(false, error);
  if (path.empty()) return false;
  sockaddr_un address;
  if (!FillAddress(path, &address, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, ErrnoText("socket"));
    return false;
  }
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    SetError(error, errno == ENOENT || errno == ECONNREFUSED ? std::string("no running copy")
                                                             : ErrnoText("connect"));
  } else if (!PeerIsSameUser(fd)) {
    SetError(error, "the listening process belongs to another user");
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendLimitMs);
    std::string answer;
    std::string message = kTextMark + text;
    if (!SendAll(fd, message.data(), message.size(), deadline) || shutdown(fd, SHUT_WR) != 0) {
      SetError(error, "the running copy did not take the text");
    } else if (!ReceiveAll(fd, 1, deadline, &answer) || answer.empty()) {
      SetError(error, "no answer from the running copy");
    } else if (answer != "1") {
      SetError(error, "the running copy refused the text");
    } else {
      ok = true;
    }
  }
  close(fd);
  return ok;
}

}  // namespace veltrano::platform
