// What the login window does when a sign-in asks for a one-time code (kWmOtpRequired), and how
// the typed code goes back to the orchestrator.
#pragma once

#include <optional>
#include <string>

#include "auth/LoginPage.h"
#include "auth/LoginResult.h"
#include "engine/EngineContext.h"

namespace veltrano {

inline constexpr size_t kOtpCodeLength = 6;

// The page that follows kWmOtpRequired: none without a middle token, the binding page (4) when
// an authenticator is to be bound ("otpKey" present), else the code page with the recovery link
// (5).
std::optional<LoginPage> PageForOtpRequired(const OtpValues& values);

// Exactly six decimal digits.
bool IsSixDigitCode(const std::string& code);

// Puts the kept middle token and the typed code into the context for the sign-in on pages 5 and
// 6 (ValidateCredentials then sends "supportOtpCode" and "otpMiddleToken").
void PrepareOtpSignIn(EngineContext& ctx, const std::string& code);

}  // namespace veltrano
