#include "DispatchProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/standin/DispatchControl.h"

namespace veltrano::testing {

namespace {

constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 10000;

bool ReadLine(int fd, int limit_ms, std::string* line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  line->clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

}  // namespace

std::string DispatchBinaryPath() { return VELTRANO_BINARY_DIR "/tools/sim/zorvik-dispatch"; }

DispatchProcess::~DispatchProcess() { Stop(); }

bool DispatchProcess::Start(const DispatchOptions& options) {
  if (pid_ > 0) return false;
  dir_ = std::make_unique<TempDir>();
  if (dir_->path().empty()) return false;
  chmod(dir_->path().c_str(), 0700);
  socket_path_ = dir_->File("dispatch.sock");
  std::vector<std::string> args = {DispatchBinaryPath(),
                                   "--socket",
                                   socket_path_,
                                   "--tx-rate",
                                   std::to_string(options.tx_rate),
                                   "--rx-rate",
                                   std::to_string(options.rx_rate),
                                   "--tunnels",
                                   std::to_string(options.tunnels)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  pid_ = pid;
  std::string line;
  bool got = ReadLine(pipe_fds[0], kStartLimitMs, &line);
  close(pipe_fds[0]);
  if (!got || line != "zorvik-dispatch listening " + socket_path_) {
    std::fprintf(stderr, "DispatchProcess: no listening line from %s (got \"%s\")\n", argv[0],
                 line.c_str());
    Stop();
    return false;
  }
  return true;
}

bool DispatchProcess::Stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  bool exited = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      exited = done == pid_;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    std::fprintf(stderr, "DispatchProcess: zorvik-dispatch did not stop on SIGTERM; killing it\n");
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int DispatchProcess::Control(const std::string& verb, std::string* answer) const {
  return platform::SendDispatchControl(socket_path_, verb, 3000, answer);
}

}  // namespace veltrano::testing
