/*
 * Chooses the page that follows a code request, checks that a typed code is six digits, and puts
 * that code with the kept middle token into the sign-in context.
 */
#include "auth/OtpSecondFactor.h"

namespace veltrano {

std::optional<LoginPage> PageForOtpRequired(const OtpValues& values) {
  if (values.otpMiddleToken.empty()) return std::nullopt;
  return values.otpKey.empty() ? LoginPage::OtpCodeRecoverablePage : LoginPage::OtpBindPage;
}

bool IsSixDigitCode(const std::string& code) {
  return code.size() == kOtpCodeLength && code.find_first_not_of("0123456789") == std::string::npos;
}

void PrepareOtpSignIn(EngineContext& ctx, const std::string& code) {
  ctx.otpMiddleToken = CurrentOtpValues().otpMiddleToken;
  ctx.otpCode = code;
}

}  // namespace veltrano
