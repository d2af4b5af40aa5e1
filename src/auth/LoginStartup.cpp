/*
 * Prepares the login window from the stored settings. It reads the switches and writes a value for
 * any that is still unset, based on whether a token and a password are stored, and it may clear
 * both before anything else reads them. It then fills the engine context, picks the first page and
 * decides on an automatic sign-in. FillContextFromSettings takes the switches' result, so the
 * switches are read first. It also turns a restart command line into the window's notice, and
 * stores or forgets the signed-in account.
 */
#include "auth/LoginStartup.h"

#include "auth/LaunchArguments.h"
#include "auth/LoginState.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/SettingsBatch.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano {

namespace {

void WriteSwitch(const char* key, uint32_t value) {
  uint32_t error = 0;
  // A failed write is only logged, and Migrated still returns the new value.
  if (!SetSettingInt(key, value, &error))
    WriteLogF(kLogError, "Failed to save %s to registry, error code:%u", {key, error});
}

uint32_t Migrated(const char* key, uint32_t current, bool on) {
  // Only an unset switch is written, so each switch changes once: unset with on=true stores and
  // returns kSwitchOn, while a stored kSwitchOff stays.
  if (current != kSwitchUnset) return current;
  const uint32_t value = on ? kSwitchOn : kSwitchOff;
  WriteSwitch(key, value);
  return value;
}

std::string Text(uint32_t id, std::initializer_list<FormatArg> args = {}) {
  return FormatText(LoadNumberedText(id).value_or(""), args);
}

}  // namespace

LoginSwitches ReadAndMigrateLoginSwitches() {
  LoginSwitches s;
  s.outer_auth = GetSettingInt("EnableOuterAuth2", 0) != 0;
  s.show_forget_pass = GetSettingInt("ShowForgetPass", 1) != 0;
  s.inner_auto_login = GetSettingInt("InnerLoginAutoLogin", kSwitchUnset);
  s.outer_auto_login = GetSettingInt("OuterLoginAutoLogin", kSwitchUnset);
  s.inner_remember_pass = GetSettingInt("InnerLoginRememberPass", kSwitchUnset);
  const bool remembered =
      !GetSettingString("AuthToken").empty() && !GetSettingString("Password").empty();
  // With external sign-in, only the outer auto-login can take over the remembered state and the
  // inner switches start off; without it, the reverse holds.
  if (s.outer_auth) {
    s.outer_auto_login = Migrated("OuterLoginAutoLogin", s.outer_auto_login, remembered);
    s.inner_auto_login = Migrated("InnerLoginAutoLogin", s.inner_auto_login, false);
    s.inner_remember_pass = Migrated("InnerLoginRememberPass", s.inner_remember_pass, false);
  } else {
    s.inner_auto_login = Migrated("InnerLoginAutoLogin", s.inner_auto_login, remembered);
    s.inner_remember_pass = Migrated("InnerLoginRememberPass", s.inner_remember_pass, remembered);
    s.outer_auto_login = Migrated("OuterLoginAutoLogin", s.outer_auto_login, false);
  }
  // A switch that is off for the active mode clears the stored token and password.
  if ((s.outer_auth && s.outer_auto_login == kSwitchOff) ||
      (!s.outer_auth && s.inner_remember_pass == kSwitchOff))
    ForgetSavedSession();
  return s;
}

void FillContextFromSettings(EngineContext& ctx, const LoginSwitches& switches) {
  ctx.userName = GetSettingString("Username");
  ctx.password = GetSettingString("Password");
  ctx.customerId = GetSettingString("CustomerId");
  ctx.customerIdText = GetSettingBinaryString("CustomerIdStr");
  ctx.authUrl = GetSettingString("AuthUrl");
  ctx.authToken = GetSettingString("AuthToken");
  ctx.autoLogin = switches.inner_auto_login == kSwitchOn;
  ctx.outerAutoLogin = switches.outer_auto_login == kSwitchOn;
  if (ctx.customerId.empty()) ctx.customerId = GetSettingString("IninialCustomerId");
  static const std::string kOldTail = "/api/user/auth";
  // "x/api/user/auth?y" becomes "x/api/mobile/v2/auth": anything after the old tail is dropped.
  if (const size_t at = ctx.authUrl.find(kOldTail); at != std::string::npos)
    ctx.authUrl = ctx.authUrl.substr(0, at) + "/api/mobile/v2/auth";
  if (ctx.customerIdText.empty() && !ctx.customerId.empty()) ctx.customerIdText = ctx.customerId;
}

LoginPage ChooseFirstPage(const LoginSwitches& switches, const EngineContext& ctx) {
  // With external sign-in, the first page is the customer-ID page whatever is stored.
  if (switches.outer_auth) return LoginPage::CustomerIdPage;
  const bool has_customer = !ctx.customerIdText.empty() || !ctx.customerId.empty();
  if (has_customer &&
      (GetSettingInt("LastSupportDingDing", 0) != 0 || GetSettingInt("LastSupportSso", 0) != 0))
    return LoginPage::PasswordAndExternalPage;
  return has_customer ? LoginPage::PasswordPage : LoginPage::CustomerIdPage;
}

bool DecideAutoLogin(const LoginSwitches& switches, const EngineContext& ctx) {
  const bool customer = !ctx.customerId.empty() || !ctx.customerIdText.empty();
  // The external path needs no user name, only a password, a customer and its own auto-login
  // switch.
  const bool decided = switches.outer_auth ? !ctx.password.empty() && customer && ctx.outerAutoLogin
                                           : !ctx.userName.empty() && !ctx.password.empty() &&
                                                 customer && ctx.autoLogin;
  WriteLogF(kLogInfo, "Auto login %s", {decided ? "true" : "false"});
  return decided;
}

RestartNotice RestartNoticeFor(const std::string& command_line) {
  RestartNotice notice;
  // Only the program's own restart says why a session ended, one whole argument per reason.
  const LaunchArguments launch = ParseLaunchCommandLine(command_line);
  if (launch.kind != LaunchArguments::Kind::kRestart) return notice;
  if (launch.HasReason("-noprocess")) {
    // The reasons are checked in a fixed order and the first one found sets the main text:
    // "-noprocess" together with "-invalidexpress" shows only text 1239 with the names.
    notice = {1239, Text(1239, {launch.process_names}), 0, true};
  } else if (launch.HasReason("-invalidexpress")) {
    notice = {1283, Text(1283), 0, true};
  } else if (launch.HasReason("-bussiness_change")) {
    notice = {1466, Text(1466), 0, true};
  } else if (launch.HasReason("-invalidVersion")) {
    // "-invalidVersion" always blocks sign-in, but it gets a text only when an OS list is stored
    // and the system does not match it.
    notice.blocks_sign_in = true;
    std::string short_name, edition;
    const std::string list = GetSettingString("OsList");
    if (!list.empty() && !MatchOsList(list, short_name, edition)) {
      notice.text_id = 1268;
      const std::string system = GetOsDisplayName(short_name) + " " + edition;
      // sizeof(void*) * 8 is the process's pointer width in bits, 64 in a 64-bit build.
      notice.text = Text(1268, {system, static_cast<int>(sizeof(void*) * 8)});
    }
  }
  // The token text is chosen apart from the main text, so one restart can set both.
  if (launch.HasReason("-invalidToken"))
    notice.token_text_id = 221;
  else if (launch.HasReason("-invalidAgentToken"))
    notice.token_text_id = 218;
  return notice;
}

bool IsRestartCommandLine(const std::string& command_line) {
  return ParseLaunchCommandLine(command_line).kind == LaunchArguments::Kind::kRestart;
}

std::string PasswordPlaceholder(const std::string& password) {
  // Only stars are stored: one per UTF-16 unit, so a character outside the BMP counts 2, and an
  // empty password gives six.
  return password.empty() ? std::string(6, '*') : std::string(Utf8ToUtf16(password).size(), '*');
}

void StoreSignedInAccount(const EngineContext& ctx, bool inner_auto_login, bool outer_auto_login,
                          bool remember_password) {
  // One transaction: the account is remembered whole or not at all, and in one disk write.
  SettingsBatch batch;
  batch.SetString("Username", ctx.userName);
  batch.SetString("Password", PasswordPlaceholder(ctx.password));
  batch.SetString("CustomerId", ctx.customerId);
  batch.SetBinaryString("CustomerIdStr", ctx.customerIdText);
  batch.SetString("AuthUrl", ctx.authUrl);
  batch.SetInt("OtpToken", OtpTokenLogin());
  batch.SetInt("InnerLoginAutoLogin", inner_auto_login ? kSwitchOn : kSwitchOff);
  batch.SetInt("OuterLoginAutoLogin", outer_auto_login ? kSwitchOn : kSwitchOff);
  batch.SetInt("InnerLoginRememberPass", remember_password ? kSwitchOn : kSwitchOff);
  batch.Commit();
}

void ForgetSavedSession() {
  // The password becomes empty rather than stars, so the next start no longer counts the session
  // as remembered.
  SetSettingString("AuthToken", "");
  SetSettingString("Password", "");
}

}  // namespace veltrano
