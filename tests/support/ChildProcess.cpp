/*
 * Starts a test's child program with its standard output on a pipe and waits, with a deadline, for
 * the first line it prints. Also stops children, first with SIGTERM and then with SIGKILL.
 * ReadLine polls and reads one byte at a time, so nothing after the first newline is taken from
 * the pipe.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace veltrano::testing {

namespace {

// Returns true only when a newline arrives; a timeout, end of file or error gives false. The time
// left is recomputed on each pass, so retries after EINTR still keep the deadline.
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

pid_t SpawnAndReadFirstLine(std::vector<std::string> args, int limit_ms, std::string* line) {
  line->clear();
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the exec'd program; only the dup2 copy on stdout, which does
  // not carry that flag, stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  // Taken before fork so the child can tell whether its parent has already gone.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
    // If the parent died before prctl ran, the death signal would never arrive, so the child gives
    // up.
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    // argv was built before fork because allocating in the child is not async-signal-safe.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Closing the parent's write end lets ReadLine see end of file when the child closes stdout or
  // exits.
  close(pipe_fds[1]);
  // The pid is returned even without a line; callers judge readiness by the line.
  if (!ReadLine(pipe_fds[0], limit_ms, line)) line->clear();
  close(pipe_fds[0]);
  return pid;
}

bool StopChild(pid_t pid, int limit_ms, const char* name) {
  if (pid <= 0) return false;
  kill(pid, SIGTERM);
  int status = 0;
  bool exited = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    // A waitpid error other than EINTR ends the wait as not exited, which leads to the SIGKILL
    // path.
    if (done == pid || (done < 0 && errno != EINTR)) {
      exited = done == pid;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    std::fprintf(stderr, "%s did not stop on SIGTERM; killing it\n", name);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A child that died from a signal or exited with a non-zero status gives false.
  return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace veltrano::testing
