// veltrano-cli status: the engine interface's GetConnectionStep and CheckStatus.
#include <iostream>

#include "api/EngineApi.h"
#include "cli/CliCommon.h"
#include "cli/SessionView.h"

namespace veltrano::cli {

namespace {

const char kStatusUsage[] =
    "usage: veltrano-cli status\n"
    "Prints the connection step, the connection mode and the tunnel's byte counters as a host of\n"
    "the engine interface reads them (GetConnectionStep, CheckStatus). A tunnel lives in the\n"
    "process that brought it up ('veltrano-cli up' shows its status as it runs), so another\n"
    "process sees step 0.\n";

}  // namespace

// The engine must report 1 from Init, and Exit shuts it down again before returning. The counters
// are printed only when CheckStatus returns 1. Per the usage text, a process without its own
// tunnel reads step 0.
int RunStatus(Args args) {
  if (WantsHelp(args)) {
    std::cout << kStatusUsage;
    return kExitOk;
  }
  if (!args.empty()) return UsageError("unexpected argument: " + args[0], kStatusUsage);
  if (Init(std::nullopt, std::nullopt) != 1) {
    std::cerr << "veltrano-cli: the engine could not start\n";
    return kExitFailure;
  }
  const int32_t step = GetConnectionStep();
  std::cout << "step " << step << " " << StepName(step) << "\n";
  // The connection mode is read from the engine's atomic field at this moment.
  std::cout << "mode " << ConnectionModeName(Engine().connection_mode.load()) << "\n";
  int64_t sent = 0, received = 0;
  if (CheckStatus(&sent, &received) == 1) {
    std::cout << "sent " << sent << " bytes, received " << received << " bytes\n";
  } else {
    std::cout << "counters unavailable\n";
  }
  Exit();
  return kExitOk;
}

}  // namespace veltrano::cli
