// Which sign-in methods a tenant offers: the "api/mobile/auth/config" query and its process-wide
// result, read by the login window, single sign-on and DingTalk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/HttpClient.h"
#include "session/EngineContext.h"

namespace veltrano {

inline constexpr char kAuthConfigPath[] = "api/mobile/auth/config";

// LoginType: which login page the tenant's methods lead to.
enum LoginTypeValue : int {
  kLoginTypePasswordOnly = 0,
  kLoginTypeSingleExternal = 1,  // single sign-on alone, or DingTalk with one organisation
  kLoginTypeChoice = 2,          // external methods to choose from (with or without password)
  kLoginTypeNone = 3,            // no sign-in method at all
};

// One "ding-ding" configuration (`CDingDingAuth`), in answer order.
struct DingTalkConfig {
  std::string organizationName;
  std::string organizationId;
  std::string identityProvider;
  std::string configUrl;  // used as given
};

// The process-wide result of the last query.
struct AuthConfigState {
  int loginType = kLoginTypePasswordOnly;
  bool supportSso = false;
  bool supportDingTalk = false;
  bool ordinaryAuthAllowed = false;
  bool showForgetPass = true;
  bool supportCusResource = false;
  std::string identityProvider;  // of the single-sign-on configuration
  std::string ssoConfigUrl;      // absolute
  std::vector<DingTalkConfig> dingTalkConfigs;
};

// What one query hands back to the credential-validation worker.
struct AuthConfigResult {
  int loginType = kLoginTypePasswordOnly;
  std::string ssoConfigUrl;
  std::string identityProvider;
  bool showForgetPassChanged = false;  // "enableForgetPassword" differs from before
  bool supportCusResource = false;
};

// Asks the orchestrator (base: ctx.authUrl, else setting "AuthUrl") which methods
// ctx.customerId offers, with the worker's request client. Updates the process-wide state and
// settings "ShowForgetPass", "SupportCustomLogo", "LastSupportDingDing", "LastSupportSso".
// An orchestrator without the service (404) counts as password-only. On failure the login error
// mapping reports to ctx.notifyWindow and false is returned.
bool AuthConfigQuery(CHttpClient& client, EngineContext& ctx, AuthConfigResult& result);

// A copy of the process-wide state.
AuthConfigState CurrentAuthConfig();
// Before this run asks the tenant, the methods the last query found: "LastSupportSso" and
// "LastSupportDingDing". `ordinary_allowed`: the login window opens on a page that offers
// password sign-in, so the way back to it is offered too. The next query replaces all of it.
void SeedAuthConfigFromSettings(bool ordinary_allowed);
// "ShowForgetPass" as the login window read it at start (the query compares against it).
void SetShowForgetPass(bool show);

// The decision of LoginType from the methods found.
int DecideLoginType(bool ordinary_allowed, bool sso, size_t dingtalk_count);

// Reading the configuration answers with the text extractors: a string member with its JSON
// escapes undone, and the top-level objects of a list text ("{...},{...}") in order.
std::string JsonStringField(const std::string& json, const std::string& key);
std::vector<std::string> SplitJsonObjects(const std::string& list_text);

// Puts a known state in place (the gallery shows the pages of a tenant without asking one).
void InstallAuthConfig(const AuthConfigState& state);

// Forgets everything (tests).
void ResetAuthConfigForTesting();

}  // namespace veltrano
