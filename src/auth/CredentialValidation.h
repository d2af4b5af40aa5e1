// The credential-validation worker: one step of signing in, chosen by the login page.
#pragma once

#include <functional>

#include "auth/LoginPage.h"
#include "session/EngineContext.h"

namespace veltrano {

// Runs discovery, the pre-sign-in checks, the tenant query and the step of CurrentLoginPage().
// Results go to ctx.resultCode / ctx.message and to ctx.notifyWindow.
void ValidateCredentials(EngineContext& ctx);

// The same with an explicit page (the engine interface has no login window).
void ValidateCredentialsOnPage(EngineContext& ctx, LoginPage page);

// The upgrade check between discovery and the sign-in, installed by the programs
// (api/EngineWiring.h) because upgrading is a module above sign-in. Answers true when the check
// took the sign-in over (the user chose to upgrade now). Without one, no check is made.
using SignInUpgradeCheck = std::function<bool(const EngineContext& ctx)>;
// Installs the check; returns the previous one.
SignInUpgradeCheck SetSignInUpgradeCheck(SignInUpgradeCheck check);

}  // namespace veltrano
