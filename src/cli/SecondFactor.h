// veltrano-cli's terminal forms of the login window's second-factor pages and external choices.
#pragma once

#include <string>

#include "auth/LoginPage.h"
#include "engine/EngineContext.h"

namespace veltrano::cli {

// After a sign-in that asked for a one-time code: shows the binding QR code and the
// "otpauth://" line when an authenticator is to be bound, offers recovery when one is bound,
// asks for the code and signs in with it. Leaves the outcome in ctx.
void CompleteOtpSignIn(EngineContext& ctx);

// After a sign-in that asked for an SMS code sent to `phone`: sends the code (an empty answer
// sends it again once the 60-second lock allows), asks for it and signs in with it. Returns true
// when signed in; ctx.resultCode / ctx.message describe a failure.
bool CompleteSmsSignIn(EngineContext& ctx, const std::string& phone);

// The tenant's external sign-in: single sign-on or DingTalk (asking which when it offers both,
// and which organisation when there are several). Sets ctx.signInMethod and ctx.dingTalkId and
// returns the page to run, or false when nothing was chosen.
bool ChooseExternalSignIn(EngineContext& ctx, LoginPage& page);

}  // namespace veltrano::cli
