// The datapath program's command line (see --help). The helper starts it with --socket and
// --config; the rest have defaults for a normal run.
#pragma once

#include <string>

namespace veltrano::dispatch {

struct DispatchOptions {
  std::string socket_path = "/run/zorvik/dispatch.sock";
  std::string config_path = "/var/lib/zorvik/connectionConfig.conf";
  std::string interface = "ZORVIK";
  std::string engine = "/usr/bin/wireguard-go";
  std::string engine_socket_dir = "/var/run/wireguard";
  // Nothing heard from the server for this long is a lost tunnel: WireGuard's own reject time.
  int lost_after_s = 180;
  int retry_after_s = 3;  // between rounds of registration attempts
};

enum class DispatchParse { kRun, kHelp, kVersion, kError };

DispatchParse ParseDispatchOptions(int argc, char** argv, DispatchOptions& options,
                                   std::string& error);

extern const char kDispatchUsage[];

}  // namespace veltrano::dispatch
