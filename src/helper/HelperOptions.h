// The daemon's command line (see --help).
#pragma once

#include <string>
#include <vector>

namespace veltrano::helper {

// The session's connection configuration in the state folder (root only: it holds the token).
inline constexpr const char kConnectionFileName[] = "connectionConfig.conf";

struct HelperOptions {
  std::string socket_path;  // empty: systemd's socket, else the default path
  std::string state_dir = "/var/lib/zorvik";
  std::string log_dir = "/var/log/zorvik";
  std::string group = "zorvik";
  std::string dispatch_program = "/usr/libexec/zorvik/zorvik-dispatch";
  std::string dispatch_socket = "/run/zorvik/dispatch.sock";
  // The datapath program brings up the adapter "ZORVIK"; for one that does not (the simulated
  // dispatch process), the helper makes it as a TUN device it holds.
  bool make_adapter = false;
  // Passed on to the datapath program after --socket and --config.
  std::vector<std::string> dispatch_arguments;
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
