// What the helper daemon's tests stand on: a private network namespace for the test process
// (loopback, a "WAN" veth pair with a default route through 10.200.0.1) and the daemon itself
// as a child process in it, with its own socket, state folder and log.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

namespace veltrano::testing {

inline constexpr char kGatewayAddress[] = "10.200.0.1";
inline constexpr char kWanLink[] = "wan0";

// Why the helper's tests cannot run here (not root, no network namespaces), else empty.
std::string HelperTestsUnavailable();

// Moves the calling thread (and what it starts) into a fresh network namespace and back.
class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  bool ok() const { return ok_; }
  // A persistent TUN device named ZORVIK, up (the adapter when no datapath made it).
  bool AddAdapter();

 private:
  int home_ = -1;
  bool ok_ = false;
};

// Runs a command line through the shell and returns its standard output.
std::string RunShell(const std::string& command, int* status = nullptr);

struct KernelRoute {
  std::string destination;  // "198.51.100.7" or "10.20.0.0/16", as ip shows it
  std::string gateway;
  std::string device;
  std::string protocol;
};
// The IPv4 routes of the main table as `ip -j route` reads them back.
std::vector<KernelRoute> MainRoutes();
// Routes whose protocol is the project's (90).
std::vector<KernelRoute> OurRoutes();
bool LinkExists(const std::string& name);

class HelperDaemon {
 public:
  HelperDaemon();
  ~HelperDaemon();
  HelperDaemon(const HelperDaemon&) = delete;
  HelperDaemon& operator=(const HelperDaemon&) = delete;

  // Starts zorvik-helper with its own socket and state folder (kept across restarts) and
  // `extra` options; waits for its ready line.
  bool Start(const std::vector<std::string>& extra = {});
  // SIGTERM and wait: true when it ended by itself with status 0.
  bool Stop();
  // SIGKILL, as a crash.
  void Kill();

  const std::string& socket_path() const { return socket_path_; }
  std::string state_dir() const { return dir_->File("state"); }
  std::string log_dir() const { return dir_->File("log"); }
  std::string dispatch_socket() const { return dir_->File("dispatch.sock"); }
  // What it wrote to standard error.
  std::string LogText() const;
  pid_t pid() const { return pid_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string socket_path_;
  pid_t pid_ = -1;
};

std::string HelperBinaryPath();

}  // namespace veltrano::testing
