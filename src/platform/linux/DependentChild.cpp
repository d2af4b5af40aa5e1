#include "platform/linux/DependentChild.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace veltrano::platform {

void BecomeDependentChild(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace veltrano::platform
