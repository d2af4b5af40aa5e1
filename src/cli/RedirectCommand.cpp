// veltrano-cli redirect URL: the desktop's handler of "com.zorvik://" URLs. It hands the browser's
// redirect to the running copy of the client (the one waiting for a browser sign-in) and ends.
#include <iostream>

#include "auth/BrowserRedirect.h"
#include "cli/CliCommon.h"
#include "platform/Platform.h"

namespace veltrano::cli {

namespace {

const char kRedirectUsage[] =
    "usage: veltrano-cli redirect URL\n"
    "Hands a browser sign-in redirect (com.zorvik://redirect?...) to the running client that "
    "waits\n"
    "for it, over the per-user socket in $XDG_RUNTIME_DIR. Exit status 0 when the running client\n"
    "took it; 1 when no client waits for it or it was refused (the URL is not kept anywhere).\n"
    "The desktop entry veltrano-cli-redirect.desktop makes this the handler of com.zorvik URLs.\n";

}  // namespace

int RunRedirect(Args args) {
  if (WantsHelp(args)) {
    std::cout << kRedirectUsage;
    return kExitOk;
  }
  if (args.size() != 1) return UsageError("redirect needs one URL", kRedirectUsage);
  if (!IsBrowserRedirect(args[0])) return UsageError("not a com.zorvik://redirect URL", kRedirectUsage);
  std::string error;
  if (!platform::CurrentPlatform().instance_channel->SendToRunning(args[0], &error)) {
    std::cerr << "veltrano-cli: redirect not taken: " << error << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace veltrano::cli
