// The daemon's command line (see --help).
#pragma once

#include <string>
#include <vector>

namespace veltrano::helper {

struct HelperOptions {
  std::string socket_path;  // empty: systemd's socket, else the default path
  std::string state_dir = "/var/lib/zorvik";
  std::string log_dir = "/var/log/zorvik";
  std::string group = "zorvik";
  std::string dispatch_program = "/usr/libexec/zorvik/zorvik-dispatch";
  std::string dispatch_socket = "/run/zorvik/dispatch.sock";
  // The helper makes the adapter "ZORVIK" itself (a TUN device it holds) for a datapath that
  // does not bring its own up, as the simulated dispatch process does not.
  bool make_adapter = true;
  int request_timeout_ms = 2000;
  // Client mode: one call, its answer printed.
  std::vector<std::string> call;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// systemd's StateDirectory= and LogsDirectory= ($STATE_DIRECTORY, $LOGS_DIRECTORY) are the
// defaults when set; the command line wins.
ParseOutcome ParseHelperOptions(int argc, char** argv, HelperOptions& options, std::string& error);

extern const char kHelperUsage[];

}  // namespace veltrano::helper
