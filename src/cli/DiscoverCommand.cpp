// veltrano-cli discover CUSTOMER
#include <iostream>

#include "auth/Discovery.h"
#include "cli/CliCommon.h"

namespace veltrano::cli {

namespace {

const char kDiscoverUsage[] =
    "usage: veltrano-cli discover CUSTOMER\n"
    "Asks the discovery servers (settings DiscoveryPrimaryUrl, DiscoveryBackupUrl) for the\n"
    "customer's orchestrator, stores and prints the resulting AuthUrl, or prints the error text\n"
    "and code. Setting DebugOrchUrl, when set, is used instead.\n";

}  // namespace

// Needs exactly one non-empty CUSTOMER. The result is printed from ctx.authUrl on success; on
// failure, ctx.resultCode and ctx.message are printed.
int RunDiscover(Args args) {
  if (WantsHelp(args)) {
    std::cout << kDiscoverUsage;
    return kExitOk;
  }
  if (args.size() != 1 || args[0].empty()) return UsageError("discover needs one CUSTOMER", kDiscoverUsage);
  InitCli();
  EngineContext ctx;
  ctx.customerIdText = args[0];
  SetRediscoveryFlag(true);  // always ask: this command exists to look the customer up
  // On failure ctx carries the code and text printed below. On success ctx.authUrl holds the
  // orchestrator URL.
  if (!DiscoverOrchestrator(ctx, kWmValidateFailed)) {
    std::cerr << "error " << ctx.resultCode << ": " << ctx.message << "\n";
    return kExitFailure;
  }
  std::cout << ctx.authUrl << "\n";
  return kExitOk;
}

}  // namespace veltrano::cli
