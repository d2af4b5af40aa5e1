// The names of the running processes, for the required-process check.
#pragma once

#include <string>
#include <vector>

namespace veltrano::platform {

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // Every name under which a running process can be recognised (a process may give more than
  // one; duplicates are allowed). False when the system's process list cannot be read.
  virtual bool RunningProcessNames(std::vector<std::string>& names) = 0;
};

}  // namespace veltrano::platform
