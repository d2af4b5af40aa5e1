// veltrano-cli connect / disconnect: the engine interface's Connect and Disconnect.
#include <cstdlib>
#include <iostream>

#include "api/EngineApi.h"
#include "cli/CliCommon.h"
#include "engine/EngineState.h"
#include "platform/standin/ScenarioJson.h"

namespace veltrano::cli {

namespace {

// Passed to UsageError with each usage message of connect, and printed alone for help.
const char kConnectUsage[] =
    "usage: veltrano-cli connect [--scenario FILE]\n"
    "Connects with the stored session token (see 'veltrano-cli validate' and 'login') through the\n"
    "engine's Connect: asks the orchestrator for the connection profile and starts the tunnel of\n"
    "the mode it assigns. Prints the mode (\"none\" when no profile arrived) and the result code\n"
    "with its message. The components this host lacks (helper service, dialer, system services)\n"
    "are stand-ins; --scenario FILE names their scenario (sets VELTRANO_STANDIN_SCENARIO, see\n"
    "tools/sim/scenarios/README.md). The stand-ins live in this process, so the tunnel ends when\n"
    "the command does.\n";

const char kDisconnectUsage[] =
    "usage: veltrano-cli disconnect\n"
    "Ends the connection through the engine's Disconnect and prints the result code and message.\n"
    "A tunnel of an earlier 'veltrano-cli connect' ended with that command, so this one finds\n"
    "nothing connected and answers 0 \"Already disconnected\".\n";

// The mode before the worker chose one: no profile arrived.
constexpr uint32_t kModeNotChosen = 0xFFFFFFFF;

// Prints the code alone when the message is empty; otherwise it prints the code, a space and the
// message. For example, result 0 with message "Connected" prints "0 Connected".
void PrintResult(uint32_t result, const std::string& message) {
  std::cout << result << (message.empty() ? "" : " " + message) << "\n";
}

}  // namespace

// Parses the options, starts the engine, runs Connect once and reports what it chose. The exit
// status is kExitOk only when Connect returns 0.
int RunConnect(Args args) {
  if (WantsHelp(args)) {
    std::cout << kConnectUsage;
    return kExitOk;
  }
  std::string scenario;
  if (TakeOption(args, "--scenario", scenario)) {
    // An explicit empty value is a usage error; leaving out --scenario leaves the environment as
    // it is.
    if (scenario.empty()) return UsageError("--scenario needs a file", kConnectUsage);
    // Before anything creates the platform: the stand-ins read it once, when they are made.
    setenv(platform::kScenarioVariable, scenario.c_str(), 1);
  }
  if (!args.empty()) return UsageError("unexpected argument: " + args[0], kConnectUsage);
  // Any Init value other than 1 ends the command before Connect and before Exit.
  if (Init(std::nullopt, std::nullopt) != 1) {
    std::cerr << "veltrano-cli: the engine could not start\n";
    return kExitFailure;
  }
  EngineState& engine = Engine();
  // The sentinel is written before Connect, so a value still equal to it afterwards means no
  // profile arrived. Without this, an earlier value of connection_mode would be printed as the
  // assigned mode.
  engine.connection_mode = kModeNotChosen;
  std::string message;
  const uint32_t result = Connect(&message);
  const uint32_t mode = engine.connection_mode.load();
  std::cout << "mode " << (mode == kModeNotChosen ? "none" : ConnectionModeName(mode)) << "\n";
  PrintResult(result, message);
  // The sentinel does not stay in the engine state after this command: it is set back to 0 before
  // Exit.
  if (mode == kModeNotChosen) engine.connection_mode = 0;
  Exit();
  return result == 0 ? kExitOk : kExitFailure;
}

// Takes no options. It starts the engine the same way as connect, then calls Disconnect once. The
// exit status follows the result code, where 0 is success.
int RunDisconnect(Args args) {
  if (WantsHelp(args)) {
    std::cout << kDisconnectUsage;
    return kExitOk;
  }
  if (!args.empty()) return UsageError("unexpected argument: " + args[0], kDisconnectUsage);
  if (Init(std::nullopt, std::nullopt) != 1) {
    std::cerr << "veltrano-cli: the engine could not start\n";
    return kExitFailure;
  }
  std::string message;
  const uint32_t result = Disconnect(&message);
  PrintResult(result, message);
  Exit();
  return result == 0 ? kExitOk : kExitFailure;
}

}  // namespace veltrano::cli
