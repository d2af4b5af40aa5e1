// veltrano-cli: the engine for terminals and scripts.
#include <iostream>

#include "build_config.h"
#include "cli/CliCommon.h"

namespace {

const char kUsage[] =
    "usage: veltrano-cli [--version] [--help] COMMAND [ARGS]\n"
    "commands:\n"
    "  device                  this device's serial, device ID, OS facts and IPv4 addresses\n"
    "  settings get|set|list   read and write the client's settings\n"
    "  discover CUSTOMER       find the customer's orchestrator (prints AuthUrl)\n"
    "Run 'veltrano-cli COMMAND --help' for a command's options.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrano::cli;
  Args args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given", kUsage);
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "--version") {
    std::cout << "veltrano-cli " << VELTRANO_VERSION << "\n";
    return kExitOk;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (command == "settings") return RunSettings(args);
  if (command == "device") return RunDevice(args);
  if (command == "discover") return RunDiscover(args);
  return UsageError("unknown command: " + command, kUsage);
}
