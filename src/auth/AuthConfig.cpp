/*
 * Asks the orchestrator which sign-in methods a customer has and reduces the answer to an
 * AuthConfigState. It also keeps that state in a mutex-guarded global, and CurrentAuthConfig
 * returns copies of it. AuthConfigQuery builds the state locally from the authConfigs objects and
 * publishes it whole at the end. It also persists the forget-password, custom-logo, SSO and
 * DingTalk flags to settings, which SeedAuthConfigFromSettings later reads back. The
 * forget-password flag is loaded from settings lazily, once, unless a setter got there first. The
 * JSON helpers unescape string values and cut a list into its top-level objects.
 */
#include "auth/AuthConfig.h"

#include <mutex>

#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "session/OrchestratorUrls.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

std::mutex g_config_mutex;
AuthConfigState g_state;  // guarded by g_config_mutex
// Guarded by g_config_mutex too; true once showForgetPass was loaded from settings or set
// explicitly.
bool g_show_forget_pass_known = false;

// Raw JSON string content -> text: the escapes servers write (\/ \" \\ \n \t \uXXXX).
std::string UnescapeJsonValue(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  // Reads exactly four hex digits at `at`; false if they run past the end or one is not hex.
  auto hex4 = [&raw](size_t at, uint32_t* value) {
    if (at + 4 > raw.size()) return false;
    *value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = raw[i];
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (v < 0) return false;
      *value = *value * 16 + static_cast<uint32_t>(v);
    }
    return true;
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    // A lone trailing backslash is copied unchanged.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(i + 1, &cp)) {
          out += "\\u";
          break;
        }
        i += 4;
        uint32_t low = 0;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 2 < raw.size() && raw[i + 1] == '\\' &&
            raw[i + 2] == 'u' && hex4(i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (cp >= 0xD800 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        // Any other escaped character is kept bare, so \q yields q.
        out += e;
        break;  // \" \\ \/
    }
  }
  return out;
}

std::string Field(const std::string& object, const std::string& key) {
  return JsonStringField(object, key);
}

// The context's URL is preferred over the AuthUrl setting; the trailing slash lets relative paths
// be appended directly.
std::string BaseUrl(const EngineContext& ctx) {
  std::string base =
      OrchestratorOrigin(ctx.authUrl.empty() ? GetSettingString("AuthUrl") : ctx.authUrl);
  if (base.empty() || base.back() != '/') base += "/";
  return base;
}

// Caller holds g_config_mutex; a value set by SetShowForgetPass beforehand is kept because it
// marks the flag known. An absent setting means shown.
void EnsureShowForgetPassLocked() {
  if (g_show_forget_pass_known) return;
  g_show_forget_pass_known = true;
  g_state.showForgetPass = GetSettingInt("ShowForgetPass", 1) != 0;
}

}  // namespace

std::string JsonStringField(const std::string& json, const std::string& key) {
  return UnescapeJsonValue(GetJsonString(json, key));
}

// Returns each top-level {...} span whole, nested objects included; braces inside strings are
// skipped, escapes skip their next character, an unmatched '}' is ignored and an unclosed object
// is dropped.
std::vector<std::string> SplitJsonObjects(const std::string& list_text) {
  std::vector<std::string> objects;
  int depth = 0;
  bool in_string = false;
  size_t start = 0;
  for (size_t i = 0; i < list_text.size(); ++i) {
    char c = list_text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth++ == 0) start = i;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) objects.push_back(list_text.substr(start, i - start + 1));
    }
  }
  return objects;
}

// With ordinary sign-in, any external method gives a choice. Without it, SSO alone or exactly one
// DingTalk entry gives a single external method. SSO plus DingTalk, or two DingTalk entries, gives
// a choice, and nothing at all gives none.
int DecideLoginType(bool ordinary_allowed, bool sso, size_t dingtalk_count) {
  bool external = sso || dingtalk_count > 0;
  if (ordinary_allowed) return external ? kLoginTypeChoice : kLoginTypePasswordOnly;
  if (sso && dingtalk_count == 0) return kLoginTypeSingleExternal;
  if (!sso && dingtalk_count == 1) return kLoginTypeSingleExternal;
  return external ? kLoginTypeChoice : kLoginTypeNone;
}

bool AuthConfigQuery(CHttpClient& client, EngineContext& ctx, AuthConfigResult& result) {
  // Reset first, so a failure or the 404 path returns default fields.
  result = AuthConfigResult();
  const std::string base = BaseUrl(ctx);
  const std::string url = base + kAuthConfigPath;
  if (!IsNumericCustomerId(ctx.customerId)) {
    // It goes into the body without quotes.
    WriteLogF(kLogError, "Invalid customer ID for the sign-in method query: %s", {ctx.customerId});
    ctx.resultCode = kResultInvalidParameter;
    ctx.message = kMsgInvalidCustomerId;
    ctx.Post(kWmSignInResult, kResultInvalidParameter);
    return false;
  }
  std::string body = "{\"customerId\":" + ctx.customerId +
                     ",\"supportMailboxFind\":true,\"supportDingDing\":true}";
  WriteLogId(kLogInfo, 1302, {url, body});
  std::string bytes;
  uint32_t status = 0;
  uint32_t error = client.PostRequest(url, body, bytes, status, ctx.customerId, GetDeviceSerial(),
                                      true, "type:windows");
  std::string answer = ResponseText(bytes);

  if (error != 0 || status != 200) {
    // Here only the global changes: result stays default, and neither the forget-password flag nor
    // any setting is touched.
    if (error == 0 && status == 404) {
      // An orchestrator without the service offers password sign-in only.
      std::lock_guard lock(g_config_mutex);
      g_state.loginType = kLoginTypePasswordOnly;
      g_state.supportSso = false;
      g_state.supportDingTalk = false;
      g_state.dingTalkConfigs.clear();
      g_state.identityProvider.clear();
      g_state.ssoConfigUrl.clear();
      WriteLogIdPlain(1306, kLogInfo);
      return true;
    }
    WriteLogF(kLogError, "Failed to get type of customerID, error code: %u, status: %u",
              {error, status});
    // Other failures put their code and text into ctx; the global state is left as it was.
    MapLoginError(answer, error, status, ctx);
    return false;
  }

  WriteLog(answer, kLogInfo);
  // Built without the lock and swapped in at the end, so readers never see a half-parsed answer.
  AuthConfigState state;
  {
    std::lock_guard lock(g_config_mutex);
    EnsureShowForgetPassLocked();
    state.showForgetPass = g_state.showForgetPass;
  }
  // A missing key counts as shown; the setting is written even when the value is unchanged.
  bool show_forget = GetJsonBool(answer, "enableForgetPassword", 1) != 0;
  if (show_forget != state.showForgetPass) {
    state.showForgetPass = show_forget;
    result.showForgetPassChanged = true;
  }
  SetSettingInt("ShowForgetPass", show_forget ? 1 : 0);

  std::string sso_config_path;
  for (const std::string& object :
       SplitJsonObjects(GetJsonObjectListTextToEnd(answer, "\"authConfigs\""))) {
    std::string protocol = Field(object, "authenticationProtocol");
    std::string type = Field(object, "authType");
    // Either field marks SSO.
    if (protocol == "authorization-code" || type == "oauth2") {
      // With several, the last one wins.
      state.identityProvider = Field(object, "identityProvider");
      sso_config_path = Field(object, "configUrl");
      state.supportSso = true;
    } else if (type == "ding-ding") {
      DingTalkConfig config;
      config.organizationName = Field(object, "organizationName");
      config.organizationId = Field(object, "organizationId");
      // The id may arrive as a JSON number; zero is treated as absent.
      if (config.organizationId.empty()) {
        int64_t numeric = GetJsonInt64(object, "organizationId");
        if (numeric != 0) config.organizationId = std::to_string(numeric);
      }
      config.identityProvider = Field(object, "identityProvider");
      config.configUrl = Field(object, "configUrl");
      state.dingTalkConfigs.push_back(std::move(config));
      state.supportDingTalk = true;
    }
  }
  // Ordinary sign-in counts only when the key is present and true.
  state.ordinaryAuthAllowed = GetJsonBool(answer, "supportedOrdinaryAuthentication", 0) == 1;
  if (!sso_config_path.empty()) {
    // The base already ends in '/', so a leading slash is dropped: base plus "/sso/cfg" becomes
    // base plus "sso/cfg".
    if (sso_config_path.front() == '/') sso_config_path.erase(0, 1);
    state.ssoConfigUrl = base + sso_config_path;
  }
  state.loginType =
      DecideLoginType(state.ordinaryAuthAllowed, state.supportSso, state.dingTalkConfigs.size());
  switch (state.loginType) {
    case kLoginTypeSingleExternal:
      WriteLogIdPlain(1303, kLogInfo);
      break;
    case kLoginTypeChoice:
      WriteLogIdPlain(1304, kLogInfo);
      break;
    default:
      WriteLogIdPlain(1306, kLogInfo);
      break;
  }
  WriteLogF(kLogInfo, "Support SSO %d, Support DingDing %d",
            {state.supportSso ? 1 : 0, state.supportDingTalk ? 1 : 0});
  state.supportCusResource = GetJsonBool(answer, "supportCusResource", 0) == 1;
  // These Last* values are what SeedAuthConfigFromSettings restores on a later start.
  SetSettingInt("SupportCustomLogo", state.supportCusResource ? 1 : 0);
  SetSettingInt("LastSupportDingDing", state.supportDingTalk ? 1 : 0);
  SetSettingInt("LastSupportSso", state.supportSso ? 1 : 0);

  result.loginType = state.loginType;
  result.ssoConfigUrl = state.ssoConfigUrl;
  result.identityProvider = state.identityProvider;
  result.supportCusResource = state.supportCusResource;
  std::lock_guard lock(g_config_mutex);
  // Replaces every field, DingTalk entries included; the flag was already marked known above.
  g_state = std::move(state);
  return true;
}

// Returns a copy, loading the forget-password flag from settings on the first read.
AuthConfigState CurrentAuthConfig() {
  std::lock_guard lock(g_config_mutex);
  EnsureShowForgetPassLocked();
  return g_state;
}

// Only these three fields change; loginType, URLs and DingTalk entries stay as they were.
void SeedAuthConfigFromSettings(bool ordinary_allowed) {
  const bool sso = GetSettingInt("LastSupportSso", 0) != 0;
  const bool dingtalk = GetSettingInt("LastSupportDingDing", 0) != 0;
  std::lock_guard lock(g_config_mutex);
  g_state.supportSso = sso;
  g_state.supportDingTalk = dingtalk;
  g_state.ordinaryAuthAllowed = ordinary_allowed;
}

void SetShowForgetPass(bool show) {
  std::lock_guard lock(g_config_mutex);
  // Marking it known stops a later lazy load from overwriting the value.
  g_show_forget_pass_known = true;
  g_state.showForgetPass = show;
}

// Does not mark the forget-password flag known, so if it was never loaded, the next read replaces
// the installed value with the setting.
void InstallAuthConfig(const AuthConfigState& state) {
  std::lock_guard lock(g_config_mutex);
  g_state = state;
}

void ResetAuthConfigForTesting() {
  std::lock_guard lock(g_config_mutex);
  g_state = AuthConfigState();
  // The next read reloads the forget-password flag from settings.
  g_show_forget_pass_known = false;
}

}  // namespace veltrano
