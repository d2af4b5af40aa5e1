/*
 * Ties a forked child's life to its parent. Before exec, the child arms a parent-death SIGTERM;
 * later the parent ends it with SIGTERM, then SIGKILL, and reaps it.
 */
#include "platform/linux/DependentChild.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace veltrano::platform {

void BecomeDependentChild(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // This check comes after arming the signal, because a parent that ended before prctl would never
  // deliver it.
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// True when our child `pid` ended (and was reaped) within `limit`.
bool ReapWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means the process is no longer our child, so there is nothing left to wait for.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void EndChild(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (ReapWithin(pid, grace)) return;
  kill(pid, SIGKILL);
  ReapWithin(pid, grace);
}

}  // namespace veltrano::platform
