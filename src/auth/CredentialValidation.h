// The credential-validation worker: one step of signing in, chosen by the login page.
#pragma once

#include "auth/LoginPage.h"
#include "engine/EngineContext.h"

namespace veltrano {

// Runs discovery, the pre-sign-in checks, the tenant query and the step of CurrentLoginPage().
// Results go to ctx.resultCode / ctx.message and to ctx.notifyWindow.
void ValidateCredentials(EngineContext& ctx);

// The same with an explicit page (the engine interface has no login window).
void ValidateCredentialsOnPage(EngineContext& ctx, LoginPage page);

}  // namespace veltrano
