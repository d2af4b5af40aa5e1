/*
 * Small argument helpers shared by the command runners. Options and flags are removed from the
 * argument list as they are taken, so later lookups see only the arguments not yet taken.
 */
#include "cli/CliCommon.h"

#include <iostream>

#include "foundation/Logging.h"

namespace veltrano::cli {

int UsageError(const std::string& message, const std::string& usage) {
  std::cerr << "veltrano-cli: " << message << "\n" << usage;
  return kExitUsage;
}

bool TakeOption(Args& args, const std::string& name, std::string& value) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Only the first match is taken. A name in last place with no value after it is skipped, and
    // the search goes on.
    if (args[i] == name && i + 1 < args.size()) {
      value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return true;
    }
    // rfind at position 0 tests for the "name=" prefix, so "--out=a.txt" yields "a.txt".
    if (args[i].rfind(name + "=", 0) == 0) {
      value = args[i].substr(name.size() + 1);
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

bool TakeFlag(Args& args, const std::string& name) {
  // Only the first occurrence is removed, so a repeated flag stays in the list.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

bool WantsHelp(const Args& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

void InitCli() { InitLog(); }

}  // namespace veltrano::cli
