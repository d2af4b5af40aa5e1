// veltrano-cli password reset / change: the forgotten-password page and the change-password page
// for a terminal.
#include <iostream>

#include "auth/ChangePassword.h"
#include "auth/OtpSecondFactor.h"
#include "auth/PasswordReset.h"
#include "auth/PasswordRules.h"
#include "auth/ResendLock.h"
#include "cli/CliCommon.h"
#include "cli/Prompt.h"
#include "foundation/SettingsStore.h"

namespace veltrano::cli {

namespace {

const char kPasswordUsage[] =
    "usage: veltrano-cli password reset [CUSTOMER] [--user USER]\n"
    "       veltrano-cli password change\n"
    "reset   Sets a new password for a forgotten one: finds the tenant's orchestrator, asks how\n"
    "        the account may be reset, sends a code by SMS or e-mail (an empty answer sends\n"
    "        another, at most one a minute) and submits the new password with the code.\n"
    "change  Changes the password of the signed-in account; sign in again afterwards.\n"
    "New passwords are checked against the tenant's password rules first.\n";

// Used twice: for the password/confirmation pairs in AskNewPassword and for the number of reset
// submissions in RunReset.
constexpr int kAttempts = 3;

// Keeps the last report of a worker.
class PasswordCollector : public MessageSink {
 public:
  // Post and Send both keep only the text; the message number and wparam are ignored. An empty
  // text also overwrites the kept one.
  void Post(uint32_t, uint64_t wparam, int64_t, std::string text) override { Keep(wparam, text); }
  int64_t Send(uint32_t, uint64_t wparam, int64_t, std::string text) override {
    Keep(wparam, text);
    return 0;
  }
  // Combines the kept worker text with a code. For example, text "Expired" and code 7 give
  // "Expired (7)"; with no text kept, the result is "code 7".
  std::string Describe(uint32_t code) const {
    return text_.empty() ? "code " + std::to_string(code)
                         : text_ + " (" + std::to_string(code) + ")";
  }
  // Called before each worker request so that the text of an earlier request is not reported for
  // the next one.
  void Clear() { text_.clear(); }

 private:
  void Keep(uint64_t, const std::string& text) { text_ = text; }
  std::string text_;
};

// Prints the label with the collector's description and always returns kExitFailure, so callers
// can return its result.
int Failed(const std::string& what, const PasswordCollector& window, uint32_t code) {
  std::cerr << what << ": " << window.Describe(code) << "\n";
  return kExitFailure;
}

// Asks for a new password and its confirmation until they keep the rules.
bool AskNewPassword(const PasswordRuleSet& rules, std::string& password) {
  // Allows up to kAttempts pairs. End of input on either prompt returns false at once. An empty
  // confirmation is reported without calling CheckNewPassword.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto first = ReadSecret("New password: ");
    auto second = ReadSecret("New password again: ");
    if (!first || !second) return false;
    std::string password_message;
    std::string confirm_message;
    if (second->empty()) {
      confirm_message = "Confirm the new password.";
    } else if (CheckNewPassword(*first, *second, rules, password_message, confirm_message, true,
                                "Enter a new password.")) {
      password = *first;
      return true;
    }
    // A password-rule message is shown in preference to a confirmation message.
    std::cerr << (password_message.empty() ? confirm_message : password_message) << "\n";
  }
  return false;
}

// Runs the reset in order: customer ID and user name, then the reset mode, then the code channel,
// then the code send, then up to kAttempts submissions with a new password and code.
int RunReset(Args args) {
  std::string user;
  TakeOption(args, "--user", user);
  if (args.size() > 1) return UsageError("reset takes at most one CUSTOMER", kPasswordUsage);
  InitCli();
  PasswordCollector window;
  EngineContext ctx;
  ctx.notifyWindow = &window;
  if (!args.empty()) {
    ctx.customerIdText = args[0];
  } else if (auto answer = ReadLine("Customer ID: "); answer && !answer->empty()) {
    ctx.customerIdText = *answer;
  } else {
    return UsageError("no customer ID given", kPasswordUsage);
  }
  if (user.empty()) {
    auto answer = ReadLine("User name: ");
    if (!answer || answer->empty()) return UsageError("no user name given", kPasswordUsage);
    user = *answer;
  }
  ctx.userName = user;

  // Any nonzero mode means the account cannot be reset here; it is shown through Failed.
  if (uint32_t mode = QueryResetMode(ctx); mode != 0) return Failed("Cannot reset", window, mode);
  ResetChannels channels = CurrentResetChannels();
  // Asks only when both channels are open. Any answer not starting with m or M chooses the phone.
  if (channels.bothChannels) {
    auto answer = ReadLine("Send the code to [p]hone " + ctx.maskedPhone + " or [m]ailbox " +
                           ctx.maskedMailbox + "? ");
    if (!answer || answer->empty()) return UsageError("no channel chosen", kPasswordUsage);
    SetResetUsePhone((*answer)[0] != 'm' && (*answer)[0] != 'M');
  }
  // Read again after SetResetUsePhone so the answer above takes effect.
  const bool phone = CurrentResetChannels().usePhone;
  ctx.codeChannel = phone ? kCodeChannelPhone : kCodeChannelMail;

  ResendLock lock;
  // Returns true when ResendLock refuses, so an early resend only prints the wait time. A failed
  // send releases the lock so another send may follow immediately, and returns false.
  auto send = [&]() -> bool {
    if (!lock.TryStart()) {
      std::cerr << "Wait " << lock.SecondsLeft() << "s before sending another code.\n";
      return true;
    }
    window.Clear();
    uint32_t sent = phone ? SendPhoneCode(ctx) : SendMailCode(ctx);
    if (sent != 0) {
      lock.Release();
      Failed("Sending the code failed", window, sent);
      return false;
    }
    NoteResetCodeSent(phone);
    std::cerr << "Code sent to " << (phone ? ctx.maskedPhone : ctx.maskedMailbox) << ".\n";
    return true;
  };
  // Only a failure of the first send ends the command; later resends ignore the lambda's result.
  if (!send()) return kExitFailure;

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string password;
    if (!AskNewPassword(ForgotPasswordRules(), password)) return kExitFailure;
    std::string code;
    // Repeats until a six-digit code arrives. An empty answer tries another send; any other answer
    // is rejected with a message. End of input ends the command.
    while (code.empty()) {
      auto answer = ReadSecret("Verification code (empty: send again): ");
      if (!answer) return kExitFailure;
      if (answer->empty()) {
        send();
      } else if (IsSixDigitCode(*answer)) {
        code = *answer;
      } else {
        std::cerr << "A verification code has six digits.\n";
      }
    }
    ctx.password = password;
    ctx.verificationCode = code;
    window.Clear();
    uint32_t result = SubmitPasswordReset(ctx);
    // After the request, the password copy in ctx is overwritten with zero bytes of the same
    // length.
    ctx.password.assign(ctx.password.size(), '\0');
    if (result == 0) {
      std::cout << "password reset; sign in with the new password\n";
      return kExitOk;
    }
    // A refused reset starts the next attempt with a new password and code. After kAttempts
    // refusals the command fails.
    Failed("The reset was refused", window, result);
  }
  return kExitFailure;
}

// Requires a stored AuthToken. It fetches the password rules before asking for any password, so
// the new one can be checked against them.
int RunChange(Args args) {
  if (!args.empty()) return UsageError("change takes no arguments", kPasswordUsage);
  InitCli();
  if (GetSettingString("AuthToken").empty()) {
    std::cerr << "not signed in: sign in with veltrano-cli login first\n";
    return kExitFailure;
  }
  PasswordCollector window;
  if (!FetchPasswordRules(GetSettingString("CustomerId"), GetSettingString("AuthUrl"), &window,
                          kWmChangePassResult, ChangePasswordRules())) {
    // 0 is passed because this failure has no worker result code; Describe prints the kept text or
    // "code 0".
    return Failed("Cannot read the password rules", window, 0);
  }
  auto old_password = ReadSecret("Current password: ");
  if (!old_password || old_password->empty())
    return UsageError("no password given", kPasswordUsage);
  std::string password;
  if (!AskNewPassword(ChangePasswordRules(), password)) return kExitFailure;
  uint32_t result = ChangePasswordFromPage({&window, *old_password, password});
  if (result != 0) return Failed("The change was refused", window, result);
  // As the login page does: the next sign-in uses the new password.
  SetSettingString("Password", "");
  // Clearing the token makes the next command sign in again with the new password.
  SetSettingString("AuthToken", "");
  std::cout << "password changed; sign in again with the new password\n";
  return kExitOk;
}

}  // namespace

// With no arguments, prints the usage and returns kExitUsage; with help, prints it and returns
// kExitOk. Otherwise the first argument picks reset or change and is removed before dispatch.
int RunPassword(Args args) {
  if (args.empty() || WantsHelp(args)) {
    std::cout << kPasswordUsage;
    return args.empty() ? kExitUsage : kExitOk;
  }
  const std::string verb = args[0];
  args.erase(args.begin());
  if (verb == "reset") return RunReset(args);
  if (verb == "change") return RunChange(args);
  return UsageError("unknown password command: " + verb, kPasswordUsage);
}

}  // namespace veltrano::cli
