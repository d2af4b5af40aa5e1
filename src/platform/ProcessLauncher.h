// Starting programs: the client's own executable again (a restart after a logout) or a
// downloaded installer. Always an argument vector, never a shell.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::platform {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // The absolute path of the running program's file.
  virtual std::string OwnExecutablePath() = 0;
  // Starts `path` with `arguments` (not including the program name) detached from this process.
  // 0 when it started, else the system's error number.
  virtual int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) = 0;

  // Runs `path` with `arguments` and waits for it, at most `limit`; then it is killed with its
  // whole process group. Standard output goes to `output_path` (created owner-only, replaced;
  // empty: discarded), standard error is discarded. `working_folder` empty: ours. 0 when the
  // program ran to its end (its status in `exit_code`), ETIMEDOUT when it was killed, else the
  // errno value of what failed. Facilities that cannot run programs answer ENOSYS.
  virtual int32_t RunAndWait(const std::string& path, const std::vector<std::string>& arguments,
                             const std::string& working_folder, const std::string& output_path,
                             std::chrono::milliseconds limit, int& exit_code) {
    exit_code = -1;
    return ENOSYS;
  }
  // The absolute path of an executable `name` in one of PATH's absolute folders; empty when
  // there is none.
  virtual std::string FindProgram(const std::string& name) { return {}; }
};

}  // namespace veltrano::platform
