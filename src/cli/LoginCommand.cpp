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
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "session/ResultCodes.h"

namespace veltrano::cli {

namespace {

const char kLoginUsage[] =
    "usage: veltrano-cli login [CUSTOMER] [--user USER]\n"
    "Signs in as the login window does: the customer ID, then a password or single sign-on in the\n"
    "browser (as the tenant offers), then a one-time code when the orchestrator asks for one, "
    "until\n"
    "the session token is stored. Answers are read from the terminal (secrets without echo) or "
    "line\n"
    "by line from standard input.\n";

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

 private:
  void Show(uint32_t message, uint64_t wparam, const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    std::cerr << "  (" << message - 1024 << ") " << text << "\n";
  }
  std::mutex mutex_;
};

bool Ask(const std::string& prompt, std::string& out, bool secret = false) {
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
  else if (!Ask("Customer ID: ", ctx.customerIdText))
    return UsageError("no customer ID given", kLoginUsage);

  // Customer-ID page: discovery, checks and the tenant's sign-in methods.
  SetRediscoveryFlag(true);
  ValidateCredentialsOnPage(ctx, LoginPage::CustomerIdPage);
  if (ctx.resultCode == kResultPrivacyChanged) {
    std::string answer;
    if (!Ask("The privacy policy changed. Accept it? [y/N] ", answer) ||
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
    if (user.empty() && !Ask("User name: ", user))
      return UsageError("no user name given", kLoginUsage);
    ctx.userName = user;
    if (!Ask("Password: ", ctx.password, true)) return UsageError("no password given", kLoginUsage);
    SetCredentialsEdited(true);
    ValidateCredentialsOnPage(ctx, page);
  } else {
    std::cerr
        << "The tenant signs in through the browser; waiting for the browser to come back...\n";
    ctx.signInMethod = 1;
    ValidateCredentialsOnPage(ctx, LoginPage::ExternalSignInPage);
  }

  // A second factor: the one-time code of the authenticator app.
  const bool code_required = ctx.resultCode == kResultOtpRequired;
  for (int attempt = 0; code_required && attempt < 3 && ctx.resultCode != 0; ++attempt) {
    if (attempt > 0) std::cerr << "The code was not accepted: " << ctx.message << "\n";
    if (!Ask("One-time code: ", ctx.otpCode, true)) return UsageError("no code given", kLoginUsage);
    // As the code page does: the middle token of the first factor goes with the code.
    ctx.otpMiddleToken = CurrentOtpValues().otpMiddleToken;
    ctx.resultCode = 0;
    ctx.message.clear();
    ValidateCredentialsOnPage(ctx, LoginPage::OtpCodePage);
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
