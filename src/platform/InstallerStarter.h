// Starting a downloaded installer. The caller has verified the file; the starter only decides
// how the desktop runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::platform {

class InstallerStarter {
 public:
  virtual ~InstallerStarter() = default;
  // Starts the installer at the absolute `path` with `arguments` (not including the program
  // name) and returns without waiting for it to finish. 0 when it started, else the errno value
  // of the failure.
  virtual int32_t Start(const std::string& path, const std::vector<std::string>& arguments) = 0;
  // The same for the installer already open as `fd` (read-only): the very file the caller
  // verified is what starts, whatever happens to `path` meanwhile. Facilities that cannot start
  // an open file (test recorders) start `path`.
  virtual int32_t StartOpen(int fd, const std::string& path,
                            const std::vector<std::string>& arguments) {
    return Start(path, arguments);
  }
};

}  // namespace veltrano::platform
