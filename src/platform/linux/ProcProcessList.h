// Running processes from /proc: for each process its command name ("comm", cut to 15 bytes by
// the kernel) and the base name of its executable. The executable link is only readable for the
// user's own processes; for the others a cut command name is completed from the first argument,
// so a long-named service of another user is still recognised.
#pragma once

#include <string>
#include <vector>

#include "platform/ProcessList.h"

namespace veltrano::platform {

class ProcProcessList : public ProcessList {
 public:
  // `proc_root` is the mount point of the process file system (tests may point elsewhere).
  explicit ProcProcessList(std::string proc_root = "/proc");
  bool RunningProcessNames(std::vector<std::string>& names) override;

 private:
  std::string proc_root_;
};

}  // namespace veltrano::platform
