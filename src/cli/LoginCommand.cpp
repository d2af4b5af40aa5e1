// veltrano-cli login / logout: the login window's flow for a terminal.
#include <algorithm>
#include <iostream>
#include <mutex>

#include "auth/CredentialValidation.h"
#include "auth/Discovery.h"
#include "auth/ErrorResourceLoader.h"
#include "auth/LoginResult.h"
#include "auth/LoginState.h"
#include "auth/PrivacyVersion.h"
#include "auth/SignInRequests.h"
#include "auth/SignOut.h"
#include "cli/CliCommon.h"
#include "cli/Prompt.h"
#include "cli/SecondFactor.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "session/ResultCodes.h"

namespace veltrano::cli {

namespace {

const char kLoginUsage[] =
    "usage: veltrano-cli login [CUSTOMER] [--user USER]\n"
    "Signs in as the login window does: the customer ID, then a password, single sign-on or\n"
    "DingTalk in the browser (as the tenant offers), then the second factor the orchestrator asks\n"
    "for, until the session token is stored:\n"
    "  one-time code  binding a new authenticator shows its QR code and the otpauth:// line;\n"
    "                 with one bound, answer \"recover\" to use the recovery code;\n"
    "  SMS code       sent at once; an empty answer sends another (at most one a minute).\n"
    "Answers are read from the terminal (secrets without echo) or line by line from standard\n"
    "input.\n";

const char kLogoutUsage[] =
    "usage: veltrano-cli logout\n"
    "Forgets the session token and tells the orchestrator that the session is over.\n";

constexpr uint32_t kResultChoosePage = 10001;
constexpr uint32_t kResultPrivacyChanged = 10000;

// Shows what the worker tells its window; the terminal is that window.
class TerminalWindow : public MessageSink {
 public:
  void Post(uint32_t message, uint64_t wparam, int64_t, std::string text) override {
    Show(message, wparam, text);
  }
  int64_t Send(uint32_t message, uint64_t wparam, int64_t, std::string text) override {
    Show(message, wparam, text);
    return 0;
  }
  // The number of the last SMS verification the sign-in asked for.
  std::string phone() {
    std::lock_guard lock(mutex_);
    return phone_;
  }

 private:
  void Show(uint32_t message, uint64_t wparam, const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    // The phone number an SMS code goes to is asked for next, not shown as a message.
    if (message == kWmPhoneVerification) {
      phone_ = text;
      return;
    }
    std::cerr << "  (" << message - 1024 << ") " << text << "\n";
  }
  std::mutex mutex_;
  std::string phone_;
};

bool AskLine(const std::string& prompt, std::string& out, bool secret = false) {
  auto answer = secret ? ReadSecret(prompt) : ReadLine(prompt);
  if (!answer || answer->empty()) return false;
  out = *answer;
  return true;
}

int Fail(const EngineContext& ctx) {
  std::cerr << "sign-in failed: " << ctx.resultCode
            << (ctx.message.empty() ? "" : " " + ctx.message) << "\n";
  return kExitFailure;
}

int Signed(const EngineContext& ctx) {
  std::cout << "signed in" << (ctx.userName.empty() ? "" : " as " + ctx.userName) << "\n";
  return kExitOk;
}

}  // namespace

int RunLogin(Args args) {
  if (WantsHelp(args)) {
    std::cout << kLoginUsage;
    return kExitOk;
  }
  std::string user;
  TakeOption(args, "--user", user);
  if (args.size() > 1) return UsageError("login takes at most one CUSTOMER", kLoginUsage);
  InitCli();
  // As the application does at start: errors before the sign-in step show the orchestrator's texts.
  LoadCachedErrorResources();
  TerminalWindow window;
  EngineContext ctx;
  ctx.notifyWindow = &window;
  if (!args.empty())
    ctx.customerIdText = args[0];
  else if (!AskLine("Customer ID: ", ctx.customerIdText))
    return UsageError("no customer ID given", kLoginUsage);

  // Customer-ID page: discovery, checks and the tenant's sign-in methods.
  SetRediscoveryFlag(true);
  ValidateCredentialsOnPage(ctx, LoginPage::CustomerIdPage);
  if (ctx.resultCode == kResultPrivacyChanged) {
    std::string answer;
    if (!AskLine("The privacy policy changed. Accept it? [y/N] ", answer) ||
        (answer != "y" && answer != "Y"))
      return Fail(ctx);
    // Accepted in this run: every sign-in request of this run says so.
    SetPrivacyAgreedNow(true);
    SetSettingInt("AgreePrivacyPolicy", 1);
    std::string published = CurrentPrivacyVersion();
    SetSettingString("PrivacyVersion", published.empty() ? "newest" : published);
    ctx.resultCode = 0;
    ValidateCredentialsOnPage(ctx, LoginPage::CustomerIdPage);
  }
  if (ctx.resultCode != kResultChoosePage) return Fail(ctx);
  LoginPage page = CurrentLoginPage();
  ctx.resultCode = 0;
  ctx.message.clear();

  if (page == LoginPage::PasswordPage || page == LoginPage::PasswordAndExternalPage) {
    if (user.empty() && !AskLine("User name: ", user))
      return UsageError("no user name given", kLoginUsage);
    ctx.userName = user;
    if (!AskLine("Password: ", ctx.password, true)) return UsageError("no password given", kLoginUsage);
    SetCredentialsEdited(true);
    ValidateCredentialsOnPage(ctx, page);
  } else {
    LoginPage external = LoginPage::ExternalSignInPage;
    if (!ChooseExternalSignIn(ctx, external))
      return UsageError("no sign-in method chosen", kLoginUsage);
    ValidateCredentialsOnPage(ctx, external);
  }

  // A second factor: the authenticator's one-time code, or a code by SMS.
  if (ctx.resultCode == kResultOtpRequired) {
    CompleteOtpSignIn(ctx);
  } else if (ctx.resultCode == kResultNotSupported && !window.phone().empty()) {
    CompleteSmsSignIn(ctx, window.phone());
  }
  if (ctx.resultCode != 0 || GetSettingString("AuthToken").empty()) return Fail(ctx);
  // As the login window does: the account, and a mask in place of the password.
  if (!ctx.userName.empty()) SetSettingString("Username", ctx.userName);
  if (!ctx.password.empty())
    SetSettingString("Password", std::string(Utf8ToUtf16(ctx.password).size(), '*'));
  std::fill(ctx.password.begin(), ctx.password.end(), '\0');
  SetRediscoveryFlag(false);
  return Signed(ctx);
}

int RunLogout(Args args) {
  if (WantsHelp(args)) {
    std::cout << kLogoutUsage;
    return kExitOk;
  }
  if (!args.empty()) return UsageError("logout takes no arguments", kLogoutUsage);
  InitCli();
  uint32_t result = SignOut(1);
  SetSettingString("Password", "");
  std::cout << (result == 0 ? "signed out"
                            : "signed out here; the orchestrator was not told (" +
                                  std::to_string(result) + ")")
            << "\n";
  return kExitOk;
}

}  // namespace veltrano::cli
