/*
 * Installs the diagnosis starter, then registers a sign-in upgrade check built from the engine
 * context.
 */
#include "api/EngineWiring.h"

#include "auth/CredentialValidation.h"
#include "diagnostics/DiagnosisWorker.h"
#include "foundation/DeviceIdentity.h"
#include "upgrade/UpgradeCheck.h"

namespace veltrano {

void WireEngineHooks() {
  InstallDiagnosisStarter();
  SetSignInUpgradeCheck([](const EngineContext& ctx) {
    UpgradeCheckRequest request;
    request.authUrl = ctx.authUrl;
    ClientVersion(request.currentVersion);
    request.customerId = ctx.customerId;
    request.reportWindow = ctx.notifyWindow;
    request.reportErrors = true;
    // Sign-in learns only whether the upgrade run takes over; errors go to the context's notify
    // window.
    return RunUpgradeCheck(request).takesOver;
  });
}

}  // namespace veltrano
