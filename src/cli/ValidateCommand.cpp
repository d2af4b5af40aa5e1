// veltrano-cli validate CUSTOMER USER
#include <iostream>

#include "api/EngineApi.h"
#include "cli/CliCommon.h"
#include "cli/Prompt.h"

namespace veltrano::cli {

namespace {

const char kValidateUsage[] =
    "usage: veltrano-cli validate CUSTOMER USER\n"
    "Signs USER of CUSTOMER in with a password, as a host program does through the engine's\n"
    "ValidateUser, and prints the result code and message. The password is read from the terminal\n"
    "without echo, or as one line from standard input. On success the session token is stored\n"
    "for 'veltrano-cli connect'.\n";

}  // namespace

// The password is read before Init, so missing input fails without starting the engine. Exit runs
// before the result is printed, and the exit status is 0 only for result 0.
int RunValidate(Args args) {
  if (WantsHelp(args)) {
    std::cout << kValidateUsage;
    return kExitOk;
  }
  // Exactly CUSTOMER and USER are required; extra arguments are a usage error.
  if (args.size() != 2) return UsageError("validate needs CUSTOMER and USER", kValidateUsage);
  auto password = ReadSecret("Password: ");
  if (!password) return UsageError("no password given", kValidateUsage);
  if (Init(std::nullopt, std::nullopt) != 1) {
    std::cerr << "veltrano-cli: the engine could not start\n";
    return kExitFailure;
  }
  std::string message;
  uint32_t result = ValidateUser(args[0], args[1], *password, &message);
  Exit();
  // The result code comes first, then the engine's message when it has one.
  std::cout << result << (message.empty() ? "" : " " + message) << "\n";
  return result == 0 ? kExitOk : kExitFailure;
}

}  // namespace veltrano::cli
