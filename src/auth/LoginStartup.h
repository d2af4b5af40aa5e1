// What the login window decides at its start and stores after a successful sign-in, without
// any window: the automatic sign-in switches, the first page, the reason of a forced restart,
// and the account values it remembers.
#pragma once

#include <cstdint>
#include <string>

#include "auth/LoginPage.h"
#include "session/EngineContext.h"

namespace veltrano {

// Tri-state switches: 0 never set, 1 on, 2 off.
inline constexpr uint32_t kSwitchUnset = 0;
inline constexpr uint32_t kSwitchOn = 1;
inline constexpr uint32_t kSwitchOff = 2;

struct LoginSwitches {
  bool outer_auth = false;       // "EnableOuterAuth2": the remembered session came from outside
  bool show_forget_pass = true;  // "ShowForgetPass"
  uint32_t inner_auto_login = kSwitchUnset;     // "InnerLoginAutoLogin"
  uint32_t outer_auto_login = kSwitchUnset;     // "OuterLoginAutoLogin"
  uint32_t inner_remember_pass = kSwitchUnset;  // "InnerLoginRememberPass"
};

// Reads the switches and gives unset ones their first value (written back): they follow whether
// a token and a password are remembered. Then forgets "AuthToken" and "Password" when the user
// does not want them kept.
LoginSwitches ReadAndMigrateLoginSwitches();

// The context as the settings remember it: account, orchestrator, token; the customer ID of a
// first installation; an old "/api/user/auth" address moved to "/api/mobile/v2/auth".
void FillContextFromSettings(EngineContext& ctx, const LoginSwitches& switches);

// The page the window opens on.
LoginPage ChooseFirstPage(const LoginSwitches& switches, const EngineContext& ctx);

// Whether the window signs in by itself at start (logged "Auto login true|false").
bool DecideAutoLogin(const LoginSwitches& switches, const EngineContext& ctx);

// What a start after a forced log-out tells the user, from its command line.
struct RestartNotice {
  uint32_t text_id = 0;         // 0: nothing to say
  std::string text;             // that text, formatted, in the UI language
  uint32_t token_text_id = 0;   // 221 / 218 for token reasons, shown after (0: none)
  bool blocks_sign_in = false;  // the reason replaces the automatic sign-in
};
RestartNotice RestartNoticeFor(const std::string& command_line);
// Whether the command line is the program's own restart after a log-out ("-logout" first).
bool IsRestartCommandLine(const std::string& command_line);

// One "*" per character of the password (six when it is empty): what "Password" keeps.
std::string PasswordPlaceholder(const std::string& password);

// After a successful sign-in: "Username", "Password" (placeholder), "CustomerId",
// "CustomerIdStr", "AuthUrl", "OtpToken" and the three switches from the check boxes.
void StoreSignedInAccount(const EngineContext& ctx, bool inner_auto_login, bool outer_auto_login,
                          bool remember_password);

// Forgets the remembered token and password placeholder (token-invalid results).
void ForgetSavedSession();

}  // namespace veltrano
