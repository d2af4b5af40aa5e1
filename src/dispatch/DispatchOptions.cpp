/*
 * Parses the datapath program's command line into DispatchOptions, starting from the values the
 * caller's struct already holds, and holds the usage text that is printed for --help. Every option
 * except --help and --version takes exactly one following value. Parsing stops at the first
 * problem and puts a message in `error`. --help or --version returns at once if it comes before
 * any error.
 */
#include "dispatch/DispatchOptions.h"

#include <cstdlib>

namespace veltrano::dispatch {

// The defaults listed here are text only; the values actually used come from the initialisers in
// DispatchOptions.
const char kDispatchUsage[] =
    "usage: zorvik-dispatch [OPTION]...\n"
    "The Zorvik datapath: registers a fresh WireGuard key with the communication server, brings\n"
    "up the interface and answers the dispatch commands on its socket. Started by zorvik-helper.\n"
    "  --socket PATH          where it listens (default /run/zorvik/dispatch.sock)\n"
    "  --config PATH          the saved connection configuration\n"
    "                         (default /var/lib/zorvik/connectionConfig.conf)\n"
    "  --interface NAME       the tunnel interface (default ZORVIK)\n"
    "  --engine PATH          the WireGuard engine (default /usr/bin/wireguard-go)\n"
    "  --engine-socket-dir D  where the engine's configuration sockets are\n"
    "                         (default /var/run/wireguard)\n"
    "  --lost-after SECONDS   nothing heard for this long is a lost tunnel (default 180)\n"
    "  --retry-after SECONDS  between registration rounds (default 3)\n"
    "  --help, --version\n";

namespace {

// Accepts one to six decimal digits only, so atoi cannot overflow (at most 999999) and signs or
// spaces are refused; "0" is stored but still reported as a failure.
bool ParseSeconds(const std::string& text, int& value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::atoi(text.c_str());
  return value >= 1;
}

}  // namespace

DispatchParse ParseDispatchOptions(int argc, char** argv, DispatchOptions& options,
                                   std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return DispatchParse::kHelp;
    if (arg == "--version") return DispatchParse::kVersion;
    // Any other argument needs a value, even an unknown one, so a lone unknown option at the end
    // is reported as needing a value rather than as unknown.
    if (i + 1 >= argc) {
      error = arg + " needs a value";
      return DispatchParse::kError;
    }
    const std::string value = argv[++i];
    // An empty value is refused for every option.
    bool ok = !value.empty();
    if (arg == "--socket") options.socket_path = value;
    else if (arg == "--config") options.config_path = value;
    else if (arg == "--interface") {
      // Names of 16 bytes or more, or containing '/', are refused, which keeps them within Linux's
      // interface-name limit of 15 characters plus the NUL.
      ok = value.size() < 16 && value.find('/') == std::string::npos;
      options.interface = value;
    }
    else if (arg == "--engine") options.engine = value;
    else if (arg == "--engine-socket-dir") options.engine_socket_dir = value;
    else if (arg == "--lost-after") ok = ParseSeconds(value, options.lost_after_s);
    else if (arg == "--retry-after") ok = ParseSeconds(value, options.retry_after_s);
    else {
      error = "unknown option " + arg;
      return DispatchParse::kError;
    }
    if (!ok) {
      error = "bad value for " + arg + ": " + value;
      return DispatchParse::kError;
    }
  }
  return DispatchParse::kRun;
}

}  // namespace veltrano::dispatch
