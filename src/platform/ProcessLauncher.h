// Starting programs: the client's own executable again (a restart after a logout) or a
// downloaded installer. Always an argument vector, never a shell.
#pragma once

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
};

}  // namespace veltrano::platform
