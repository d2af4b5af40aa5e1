/*
 * Runs the WireGuard engine as a child process and talks to it over its Unix configuration socket,
 * using text key=value lines ended by an empty line. Start forks and execs the engine, then polls
 * the socket until a "get" succeeds. Set and ReadPeer each open a fresh connection through
 * Exchange, and Alive reaps the child once it has ended. pid_ is the only state kept between
 * calls: 0 means no engine, and both Stop and Alive reset it.
 */
#include "dispatch/WireGuardEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/DependentChild.h"

namespace veltrano::dispatch {

namespace {

using namespace std::chrono_literals;

// Start polls the socket for up to kStartWait; Stop gives the engine kStopWait to end.
constexpr auto kStartWait = 5s;
constexpr auto kStopWait = 3s;
// This limit applies to each wait for data, not to the whole answer.
constexpr int kAnswerWaitMs = 2000;
// An answer longer than this fails with EMSGSIZE.
constexpr size_t kMaxAnswer = 64 * 1024;

bool StartsWith(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

}  // namespace

int AnswerErrno(const std::string& answer) {
  const size_t at = answer.find("errno=");
  // "errno=" must start a line: "errno=0\n\n" gives 0, and an answer with no such text gives -1.
  if (at == std::string::npos || (at > 0 && answer[at - 1] != '\n')) return -1;
  // 6 skips "errno=", and atoi stops at the newline.
  return std::atoi(answer.c_str() + at + 6);
}

PeerState ParsePeerState(const std::string& answer) {
  PeerState state;
  bool in_peer = false;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    const std::string line = answer.substr(start, end - start);
    start = end + 1;
    if (StartsWith(line, "public_key=")) {
      // A second public_key= line starts another peer, which is not read.
      if (in_peer) break;  // only the first peer
      in_peer = true;
    } else if (!in_peer) {
      continue;
    } else if (StartsWith(line, "last_handshake_time_sec=")) {
      // 24 and 9 are the lengths of the prefixes being skipped.
      state.last_handshake_sec = std::strtoll(line.c_str() + 24, nullptr, 10);
    } else if (StartsWith(line, "rx_bytes=")) {
      state.rx_bytes = std::strtoull(line.c_str() + 9, nullptr, 10);
    } else if (StartsWith(line, "tx_bytes=")) {
      state.tx_bytes = std::strtoull(line.c_str() + 9, nullptr, 10);
    }
  }
  return state;
}

WireGuardEngine::WireGuardEngine(std::string program, std::string interface,
                                 std::string socket_dir)
    : program_(std::move(program)),
      interface_(std::move(interface)),
      socket_dir_(std::move(socket_dir)) {}

WireGuardEngine::~WireGuardEngine() { Stop(); }

std::string WireGuardEngine::SocketPath() const { return socket_dir_ + "/" + interface_ + ".sock"; }

bool WireGuardEngine::Start(std::string& message) {
  // Stop runs first, so a restart never leaves an earlier engine running.
  Stop();
  // Taken before fork so the child knows which process it depends on.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    message = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The engine ends with us: a killed datapath leaves no interface behind.
    platform::BecomeDependentChild(parent);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      // stdin comes from /dev/null, and stdout is joined to stderr.
      dup2(null, STDIN_FILENO);
      dup2(STDERR_FILENO, STDOUT_FILENO);  // its log lines land in ours
    }
    // In the foreground: a daemonizing engine would leave an orphan that nobody reaps.
    setenv("WG_PROCESS_FOREGROUND", "1", 1);
    setenv("LOG_LEVEL", "error", 1);
    execl(program_.c_str(), program_.c_str(), "-f", interface_.c_str(),
          static_cast<char*>(nullptr));
    // _exit rather than exit, so the child runs none of the parent's exit handlers and flushes
    // none of its copied stdio buffers; 127 marks a failed exec.
    _exit(127);
  }
  pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  // Every 10 ms it gives up as soon as the child has ended, and succeeds as soon as a "get" is
  // answered with errno=0.
  while (std::chrono::steady_clock::now() < until) {
    if (!Alive()) {
      message = "The WireGuard engine " + program_ + " ended at start";
      return false;
    }
    std::string answer;
    if (Exchange("get=1\n\n", answer) == 0 && AnswerErrno(answer) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  // After kStartWait with no good answer, the engine is ended rather than left half-started.
  message = "The WireGuard engine did not open " + SocketPath();
  Stop();
  return false;
}

bool WireGuardEngine::Alive() {
  if (pid_ <= 0) return false;
  // With WNOHANG this returns 0 while the child runs, its pid once it has ended and been reaped,
  // and ECHILD when there is no such child to wait for; both end cases clear pid_, so Stop has
  // nothing left to end.
  const pid_t done = waitpid(pid_, nullptr, WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    pid_ = 0;
    return false;
  }
  return true;
}

void WireGuardEngine::Stop() {
  if (pid_ <= 0) return;
  platform::EndChild(pid_, kStopWait);
  pid_ = 0;
}

int WireGuardEngine::Exchange(const std::string& request, std::string& answer) {
  answer.clear();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = SocketPath();
  // sun_path needs room for the terminating NUL, hence >=, and the memcpy copies the NUL too.
  if (path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_CLOEXEC keeps this descriptor out of any program exec'd later, such as an engine started
  // by a fork.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int rc = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    rc = errno;
  } else {
    size_t sent = 0;
    while (rc == 0 && sent < request.size()) {
      // MSG_NOSIGNAL makes a closed socket give EPIPE instead of SIGPIPE, and partial sends loop
      // until done.
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) rc = errno;
      else sent += static_cast<size_t>(n);
    }
    // The answer ends with an empty line.
    while (rc == 0 && answer.find("\n\n") == std::string::npos) {
      pollfd pfd{fd, POLLIN, 0};
      const int ready = poll(&pfd, 1, kAnswerWaitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        // No data for kAnswerWaitMs gives ETIMEDOUT.
        rc = ready == 0 ? ETIMEDOUT : errno;
        break;
      }
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The engine closing the socket before the empty line gives EPROTO.
        rc = n == 0 ? EPROTO : errno;
        break;
      }
      answer.append(buffer, static_cast<size_t>(n));
      if (answer.size() > kMaxAnswer) rc = EMSGSIZE;
    }
  }
  // Closed on every path, since each request uses its own connection.
  close(fd);
  return rc;
}

int WireGuardEngine::Set(const std::string& lines, std::string& message) {
  std::string answer;
  // The extra "\n" after lines that already end in "\n" makes the empty line that ends the
  // request: "listen_port=0\n" becomes "set=1\nlisten_port=0\n\n".
  if (int rc = Exchange("set=1\n" + lines + "\n", answer); rc != 0) {
    message = std::string("WireGuard configuration socket: ") + std::strerror(rc);
    return rc;
  }
  const int error = AnswerErrno(answer);
  if (error != 0) {
    message = "WireGuard refused the configuration (errno=" + std::to_string(error) + ")";
    // An answer with no errno= line (-1) is reported as EPROTO.
    return error < 0 ? EPROTO : error;
  }
  return 0;
}

int WireGuardEngine::ReadPeer(PeerState& state) {
  std::string answer;
  if (int rc = Exchange("get=1\n\n", answer); rc != 0) return rc;
  // On any failure, state is left untouched.
  if (AnswerErrno(answer) != 0) return EPROTO;
  state = ParsePeerState(answer);
  return 0;
}

}  // namespace veltrano::dispatch
