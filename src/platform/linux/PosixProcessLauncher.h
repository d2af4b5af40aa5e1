// Starting programs on Linux: posix_spawn with an argument vector (never a shell), in a new
// session so the started program outlives us and is not hit by our terminal's signals, with
// standard input from /dev/null, our environment, and none of our other descriptors.
//
// Reaping: the started program is our child until we exit. Rather than forking twice, a
// detached thread waits for exactly that pid, so no zombie is left however long we run, and no
// process-wide SIGCHLD disposition is touched (other code waits for its own children).
#pragma once

#include "platform/ProcessLauncher.h"

namespace veltrano::platform {

class PosixProcessLauncher : public ProcessLauncher {
 public:
  // The target of /proc/self/exe; empty when it cannot be read.
  std::string OwnExecutablePath() override;
  // 0 when the program was started; else the errno value (ENOENT, EACCES, ...) of the failure,
  // also when `path` could not be executed at all.
  int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) override;
  // The same for the program open as `fd`, started through /proc/self/fd so the file that runs
  // is the open one, not whatever `name` (its argv[0]) refers to by then.
  int32_t LaunchOpenFile(int fd, const std::string& name,
                         const std::vector<std::string>& arguments);
  // The program runs in a process group of its own, so a time-out ends what it started too.
  int32_t RunAndWait(const std::string& path, const std::vector<std::string>& arguments,
                     const std::string& working_folder, const std::string& output_path,
                     std::chrono::milliseconds limit, int& exit_code) override;
  // Relative PATH entries are skipped: they would run whatever the current folder holds.
  std::string FindProgram(const std::string& name) override;
};

}  // namespace veltrano::platform
