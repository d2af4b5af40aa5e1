// Starts zorvik-dispatch, the simulated dispatch process, as a child process for a test, on a
// socket in a private temporary folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

namespace veltrano::testing {

struct DispatchOptions {
  uint64_t tx_rate = 1000000;  // bytes per second
  uint64_t rx_rate = 2000000;
  int tunnels = 1;
  std::string capture_dir;  // where captures are written while capturing is on
};

class DispatchProcess {
 public:
  DispatchProcess() = default;
  ~DispatchProcess();
  DispatchProcess(const DispatchProcess&) = delete;
  DispatchProcess& operator=(const DispatchProcess&) = delete;

  // Spawns the program and waits up to 10 s for its listening line.
  bool Start(const DispatchOptions& options = DispatchOptions());
  // SIGTERM, then waits; true when it exited by itself with status 0.
  bool Stop();
  bool running() const { return pid_ > 0; }
  const std::string& socket_path() const { return socket_path_; }

  // A control verb ("run", "stall", "mute", ...); 0 or an errno value. `answer` gets the text.
  int Control(const std::string& verb, std::string* answer = nullptr) const;

 private:
  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = -1;
  std::string socket_path_;
};

std::string DispatchBinaryPath();

}  // namespace veltrano::testing
