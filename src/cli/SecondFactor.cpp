/*
 * Completes the sign-in steps that need more answers from the terminal: a one-time authenticator
 * code (with binding and recovery), an SMS code, and the choice of browser sign-in method. Callers
 * pass an EngineContext already filled by the customer-ID and credential steps; these functions
 * update its resultCode and message. Worker reports go to a SecondFactorCollector, whose last
 * non-empty text is used in error lines. Codes get up to kCodeAttempts tries, and a ResendLock
 * spaces out SMS sends.
 */
#include "cli/SecondFactor.h"

#include <iostream>

#include "auth/AuthConfig.h"
#include "auth/CredentialValidation.h"
#include "auth/LoginResult.h"
#include "auth/LoginState.h"
#include "auth/OtpBinding.h"
#include "auth/OtpRecovery.h"
#include "auth/OtpSecondFactor.h"
#include "auth/PhoneVerification.h"
#include "auth/ResendLock.h"
#include "cli/Prompt.h"
#include "foundation/SettingsStore.h"
#include "session/ResultCodes.h"

namespace veltrano::cli {

namespace {

// In the SMS loop, empty answers (resend requests) do not count against this limit.
constexpr int kCodeAttempts = 3;
constexpr char kRecoverAnswer[] = "recover";

// Keeps what a worker reports; the terminal shows the texts.
class SecondFactorCollector : public MessageSink {
 public:
  void Post(uint32_t, uint64_t wparam, int64_t, std::string text) override { Keep(wparam, text); }
  // Only Send stores lparam; CompleteSmsSignIn passes it to SmsVerifyFailureForgetsToken.
  int64_t Send(uint32_t, uint64_t wparam, int64_t lparam, std::string text) override {
    Keep(wparam, text);
    lparam_ = lparam;
    return 0;
  }
  const std::string& text() const { return text_; }
  int64_t lparam() const { return lparam_; }

 private:
  // Empty texts are ignored, so a later empty report does not erase an earlier message.
  void Keep(uint64_t, const std::string& text) {
    if (!text.empty()) text_ = text;
  }
  std::string text_;
  int64_t lparam_ = 0;
};

// Builds the otpauth URI from the current account name and key, then prints it as a text QR
// symbol. The URI, account and key are also printed for entry by hand.
void ShowBinding(const EngineContext& ctx) {
  const OtpValues values = CurrentOtpValues();
  const std::string uri = OtpAuthUri(values.accountName, values.otpKey, ctx.customerIdText);
  std::cout << "Bind an authenticator app: scan this code, or enter the key by hand.\n"
            << QrSymbolAsTextBlocks(EncodeQrSymbol(uri)) << uri << "\n"
            << "Account: " << values.accountName << "\n"
            << "Key:     " << values.otpKey << "\n";
}

// The lost-authenticator path: true when a new key came back (then it must be bound).
bool Recover(EngineContext& ctx) {
  // End of input returns false without a message; only a code passing CheckRecoveryCode reaches
  // the network.
  auto answer = ReadSecret("Recovery code: ");
  if (!answer) return false;
  std::string code = *answer;
  switch (CheckRecoveryCode(code)) {
    case RecoveryCodeCheck::kEmpty:
      std::cerr << "No recovery code given.\n";
      return false;
    case RecoveryCodeCheck::kMalformed:
      std::cerr << "A recovery code has 16 letters and digits.\n";
      return false;
    case RecoveryCodeCheck::kOk:
      break;
  }
  SecondFactorCollector window;
  // The middle token comes from the OTP values current at the time of recovery.
  OtpRecoveryRequest request{OtpRecoveryUrl(ctx.authUrl), ctx.customerId,
                             CurrentOtpValues().otpMiddleToken, code, &window};
  uint32_t result = RecoverOtpKey(request);
  if (result != 0) {
    std::cerr << "Recovery failed: "
              << (window.text().empty() ? std::to_string(result) : window.text()) << "\n";
    return false;
  }
  std::cerr << "Recovered: bind the new key.\n";
  return true;
}

}  // namespace

// Returns at once when PageForOtpRequired gives no page, leaving ctx.resultCode unchanged. If all
// attempts fail, ctx holds the last refusal, so RunLogin reports failure.
void CompleteOtpSignIn(EngineContext& ctx) {
  std::optional<LoginPage> page = PageForOtpRequired(CurrentOtpValues());
  if (!page) return;
  if (*page == LoginPage::OtpBindPage) {
    ShowBinding(ctx);
    page = LoginPage::OtpCodePage;
  }
  for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
    // Checked again on each attempt, because a successful recovery switches the page to
    // OtpCodePage. After that, "recover" counts as an ordinary answer that is not six digits.
    const bool recoverable = *page == LoginPage::OtpCodeRecoverablePage;
    auto answer =
        ReadSecret(recoverable ? "One-time code (or \"recover\" for a lost authenticator): "
                               : "One-time code: ");
    if (!answer) return;
    if (recoverable && *answer == kRecoverAnswer) {
      if (Recover(ctx)) {
        ShowBinding(ctx);
        page = LoginPage::OtpCodePage;
      }
      // The "recover" answer uses up one attempt, whether recovery succeeded or not.
      continue;
    }
    if (!IsSixDigitCode(*answer)) {
      std::cerr << "A one-time code has six digits.\n";
      continue;
    }
    PrepareOtpSignIn(ctx, *answer);
    // Cleared before validation so that a result left by an earlier attempt is not taken as this
    // one's.
    ctx.resultCode = 0;
    ctx.message.clear();
    ValidateCredentialsOnPage(ctx, *page);
    if (ctx.resultCode == 0) return;
    std::cerr << "The code was not accepted: " << ctx.message << "\n";
  }
}

// Sends one code at once, then reads answers. It returns true only after VerifySmsSignIn succeeds,
// copying the stored AuthToken into ctx.
bool CompleteSmsSignIn(EngineContext& ctx, const std::string& phone) {
  std::cerr << "A verification code goes to " << PhoneNumberShown(phone) << ".\n";
  SecondFactorCollector window;
  PhoneAuthRequest request;
  request.customerId = ctx.customerId;
  request.userName = ctx.userName;
  request.password = ctx.password;
  request.phoneNumber = phone;
  request.smsMiddleToken = ctx.phoneMiddleToken;
  request.authUrl = ctx.authUrl;
  request.credentialsEdited = CredentialsEdited();
  request.autoLogin = ctx.autoLogin;
  request.window = &window;
  ResendLock lock;
  auto send = [&] {
    if (!lock.TryStart()) {
      std::cerr << "Wait " << lock.SecondsLeft() << "s before sending another code.\n";
      return;
    }
    uint32_t sent = SendSmsCode(request);
    if (sent == 0) {
      std::cerr << "Code sent.\n";
      return;
    }
    // Releasing the lock lets the next empty answer try another send without waiting.
    lock.Release();
    std::cerr << "Sending the code failed: "
              << (window.text().empty() ? std::to_string(sent) : window.text()) << "\n";
  };
  send();
  // attempt grows only for non-empty answers. For example, two resends and three rejected codes
  // take five reads before the function returns false.
  for (int attempt = 0; attempt < kCodeAttempts;) {
    auto answer = ReadSecret("Verification code (empty: send again): ");
    if (!answer) break;
    if (answer->empty()) {
      send();
      continue;
    }
    ++attempt;
    // A code IsUsableVerificationCode rejects uses up an attempt but is neither sent nor reported.
    if (!IsUsableVerificationCode(*answer)) continue;
    request.code = *answer;
    uint32_t result = VerifySmsSignIn(request);
    if (result == 0) {
      ctx.authToken = GetSettingString("AuthToken");
      ctx.resultCode = 0;
      ctx.message.clear();
      return true;
    }
    ctx.resultCode = result;
    ctx.message = window.text();
    std::cerr << "The code was not accepted: "
              << (ctx.message.empty() ? std::to_string(result) : ctx.message) << "\n";
    // The device-binding result stops the loop at once; further codes are not asked for.
    if (result == kSmsDeviceBindRequired) {
      std::cerr << "This device must be bound to " << CurrentOtpValues().accountName
                << " by the administrator.\n";
      return false;
    }
    // For the results this check selects, the stored token and password are cleared before
    // returning false.
    if (SmsVerifyFailureForgetsToken(result, window.lparam())) {
      SetSettingString("AuthToken", "");
      SetSettingString("Password", "");
      return false;
    }
  }
  return false;
}

// Single sign-on is used unless only the supportDingTalk method is offered. When both are offered,
// an answer starting with d or D picks that method. When neither flag is set, single sign-on is
// still chosen (signInMethod 1).
bool ChooseExternalSignIn(EngineContext& ctx, LoginPage& page) {
  const AuthConfigState config = CurrentAuthConfig();
  page = LoginPage::ExternalSignInPage;
  bool dingtalk = config.supportDingTalk && !config.supportSso;
  if (config.supportDingTalk && config.supportSso) {
    auto answer = ReadLine("Sign in with [s]ingle sign-on or [d]ingTalk? ");
    if (!answer || answer->empty()) return false;
    dingtalk = (*answer)[0] == 'd' || (*answer)[0] == 'D';
  }
  ctx.signInMethod = dingtalk ? 0 : 1;
  ctx.dingTalkId.clear();
  // The organisation list is shown only for two or more configurations. With a single one,
  // dingTalkId stays empty and the page stays ExternalSignInPage.
  if (dingtalk && config.dingTalkConfigs.size() >= 2) {
    for (size_t i = 0; i < config.dingTalkConfigs.size(); ++i)
      std::cerr << "  " << i + 1 << ") " << config.dingTalkConfigs[i].organizationName << "\n";
    auto answer = ReadLine("Organisation: ");
    if (!answer) return false;
    size_t choice = 0;
    // A non-numeric answer becomes 0 and is rejected. So is a number out of range: for example, 3
    // with two organisations returns false.
    try {
      choice = std::stoul(*answer);
    } catch (const std::exception&) {
      choice = 0;
    }
    if (choice < 1 || choice > config.dingTalkConfigs.size()) return false;
    ctx.dingTalkId = config.dingTalkConfigs[choice - 1].organizationId;
    page = LoginPage::OrganizationPage;
  }
  std::cerr << "Continue in the browser; waiting for it to come back...\n";
  return true;
}

}  // namespace veltrano::cli
