/*
 * Runs a browser single sign-on. SsoSignIn either signs in again with the saved token of an
 * external account, or fetches the identity provider's parameters from the configuration URL. In
 * the second case it builds an authorization URL with a fresh state (plus a PKCE verifier and
 * challenge when enabled), waits for the browser redirect, and posts the redirect's code with the
 * verifier to the orchestrator for HandleLoginResult. Each early failure goes through
 * ReportSsoResult, which sets ctx.resultCode and ctx.message and notifies the window before the
 * attempt ends. The state and verifier live only in locals of one SsoSignIn call.
 */
#include "auth/SsoSignIn.h"

#include <strings.h>

#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "auth/SignInRequests.h"
#include "foundation/FormatText.h"
#include "foundation/Hashing.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/OrchestratorUrls.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

constexpr char kStatePlaceholder[] = "%state";

// `length` characters of `alphabet`, drawn without bias from the cryptographic source.
std::string RandomText(size_t length, std::string_view alphabet) {
  platform::RandomSource* random = platform::CurrentPlatform().random;
  // This is rejection sampling: usable is the largest multiple of the alphabet size up to 256, so
  // every character is equally likely. For the 36-character state alphabet, 256 % 36 = 4, so bytes
  // 252 to 255 are dropped and the rest map by b % 36.
  const size_t usable = 256 - 256 % alphabet.size();
  std::string out;
  out.reserve(length);
  uint8_t buffer[64];
  while (out.size() < length) {
    // A missing source or a failed fill returns an empty string and discards any partial output.
    // Callers treat empty as failure.
    if (!random || !random->Fill(buffer, sizeof(buffer))) return {};
    for (uint8_t b : buffer) {
      if (b < usable && out.size() < length) out += alphabet[b % alphabet.size()];
    }
  }
  return out;
}

QueryParam ReadParam(const std::string& json, const std::string& name) {
  QueryParam param;
  std::string object = GetJsonObjectText(json, "\"" + name + "\"");
  if (object.empty()) return param;
  // Drops name.size() + 2 characters, the length of the quoted name, so the key and value lookups
  // below start after it.
  object.erase(0, name.size() + 2);  // the object's own members only
  param.key = JsonStringField(object, "key");
  param.value = JsonStringField(object, "value");
  return param;
}

void ReplaceAllInPlace(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Result N with message M: the context gets both, the window wParam N.
void ReportSsoResult(EngineContext& ctx, uint32_t code, const std::string& message, int64_t lparam = 0,
            bool send = false, std::string text = {}) {
  ctx.resultCode = code;
  ctx.message = message;
  // send selects ctx.Send instead of ctx.Post. In this file only the authentication-failed case
  // sends, with the provider's reason as the text.
  if (send) {
    ctx.Send(kWmSignInResult, code, lparam, std::move(text));
  } else {
    ctx.Post(kWmSignInResult, code, lparam, std::move(text));
  }
}

// These are the pages on which a browser sign-in first turns one-time-code token login off. Other
// pages keep the current setting.
bool ResetsOtpTokenLogin(LoginPage page) {
  switch (page) {
    case LoginPage::CustomerIdPage:
    case LoginPage::PasswordPage:
    case LoginPage::ExternalSignInPage:
    case LoginPage::PasswordAndExternalPage:
    case LoginPage::OrganizationPage:
      return true;
    default:
      return false;
  }
}

std::string AuthUrlOf(const EngineContext& ctx) {
  return ctx.authUrl.empty() ? GetSettingString("AuthUrl") : ctx.authUrl;
}

bool CheckCustomerId(EngineContext& ctx) {
  if (IsNumericCustomerId(ctx.customerId)) return true;
  WriteLogF(kLogError, "Invalid customer ID for single sign-on: %s", {ctx.customerId});
  ReportSsoResult(ctx, kResultInvalidParameter, kMsgInvalidCustomerId);
  return false;
}

// Posts a sign-in body to the orchestrator and hands the answer to the login result.
void PostExternalSignIn(const std::string& body, const std::string& serial, EngineContext& ctx,
                        const std::string& extra_header, LoginPage page) {
  std::string url = AuthUrlOf(ctx);
  CHttpClient client;
  std::string bytes;
  uint32_t status = 0;
  uint32_t error = client.PostRequest(url, body, bytes, status, ctx.customerId, serial, true,
                                      "type:windows", extra_header);
  // The request ID and repeat outputs of HandleLoginResult are not used after this call.
  std::string request_id;
  bool repeat = false;
  HandleLoginResult(error, status, ResponseText(bytes), serial, true, ctx, request_id, repeat,
                    page);
}

}  // namespace

// The top-level members are read from the whole answer; the authorization members come only from
// the "authCodeConfig" object, whose text is also kept for the log. Without that object
// authorizationCodeUrl stays empty, and SsoSignIn rejects that as not configured.
SsoParameters ParseSsoParameters(const std::string& answer) {
  SsoParameters p;
  p.clientIdParam = ReadParam(answer, "clientIdParam");
  // A missing "pkceEnable" counts as 0, so PKCE is off unless the answer enables it. A missing
  // "codeLength" gives 60.
  p.pkceEnable = GetJsonBool(answer, "pkceEnable", 0) == 1;
  p.codeChallengeMethod = JsonStringField(answer, "codeChallengeMethod");
  p.codeLength = GetJsonInt(answer, "codeLength", kDefaultPkceCodeLength);
  p.codeChallengeParam = ReadParam(answer, "codeChallengeParam");
  p.redirectUriParam = ReadParam(answer, "redirectUriParam");
  std::string config = GetJsonObjectText(answer, "\"authCodeConfig\"");
  p.authCodeConfig = config;
  if (config.empty()) return p;
  // Removes the 16 characters of the quoted name "authCodeConfig" before the members are looked
  // up.
  config.erase(0, sizeof("\"authCodeConfig\"") - 1);
  p.authorizationCodeUrl = JsonStringField(config, "authorizationCodeUrl");
  p.scopeParam = ReadParam(config, "scopeParam");
  p.stateParam = ReadParam(config, "stateParam");
  p.responseCodeKey = JsonStringField(config, "responseCodeKey");
  p.responseErrorKey = JsonStringField(config, "responseErrorKey");
  // Each object of the "reqQuery" list becomes one pair, kept in list order.
  for (const std::string& object :
       SplitJsonObjects(GetJsonObjectListText(config, "\"reqQuery\""))) {
    p.reqQuery.push_back({JsonStringField(object, "key"), JsonStringField(object, "value")});
  }
  return p;
}

std::string MakeOAuthState() {
  return RandomText(kOAuthStateLength, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

std::string MakePkceVerifier(int length) {
  // Lengths outside 1..128 give an empty verifier; SsoSignIn raises lengths below 43 before
  // calling. The 66-character alphabet keeps only bytes below 198 (256 - 256 % 66).
  if (length < 1 || length > kMaxPkceCodeLength) return {};
  return RandomText(static_cast<size_t>(length),
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
}

std::string MakeCodeChallenge(const std::string& verifier, int length, const std::string& method) {
  if (length > kMaxPkceCodeLength) return {};
  // strcasecmp makes "s256" match too. "plain", an empty method or any other text sends the
  // verifier itself as the challenge.
  if (strcasecmp(method.c_str(), "S256") == 0) return Sha256Base64Url(verifier);
  return verifier;
}

AuthorizationRequest BuildAuthorizationUrl(const SsoParameters& params, bool pkce,
                                           const std::string& state, const std::string& challenge) {
  AuthorizationRequest request;
  if (params.authorizationCodeUrl.empty()) return request;

  struct Pair {
    std::string key;
    std::string value;
    bool holds_state;
  };
  std::vector<Pair> pairs;
  auto add = [&](const QueryParam& param) {
    // Parameters lacking a key or a value are skipped. holds_state is decided before substitution,
    // from the raw value only.
    if (param.key.empty() || param.value.empty()) return;
    Pair pair{param.key, param.value, param.value.find(kStatePlaceholder) != std::string::npos};
    for (std::string* text : {&pair.key, &pair.value}) {
      // Placeholders are replaced in key and value alike, but "%codechallenge" only when PKCE is
      // on.
      ReplaceAllInPlace(*text, "%redireuri", kRedirectUri);
      if (pkce) ReplaceAllInPlace(*text, "%codechallenge", challenge);
      ReplaceAllInPlace(*text, kStatePlaceholder, state);
    }
    pairs.push_back(std::move(pair));
  };
  for (const QueryParam& param : params.reqQuery) add(param);
  if (pkce) add(params.codeChallengeParam);
  add(params.clientIdParam);
  add(params.redirectUriParam);
  add(params.stateParam);
  add(params.scopeParam);

  // The redirect must bring the state back: the parameter that carries it, or "state".
  const Pair* carrier = nullptr;
  for (const Pair& pair : pairs) {
    // The first pair holding the state is chosen, unless a pair whose key equals stateParam's key
    // also holds it; the last such pair then wins.
    if (pair.holds_state && (!carrier || pair.key == params.stateParam.key)) carrier = &pair;
  }
  if (carrier) {
    request.stateKey = carrier->key;
    request.stateValue = carrier->value;
  } else {
    Pair* fixed = nullptr;
    // When no pair holds "%state", the last pair keyed "state" gets the generated state in place
    // of its configured value. Without such a pair, a "state" pair is appended, so the query never
    // ends up without the state.
    for (Pair& pair : pairs) {
      if (pair.key == "state") fixed = &pair;
    }
    if (fixed) {
      fixed->value = state;  // a fixed state protects nothing
    } else {
      pairs.push_back({"state", state, true});
    }
    request.stateKey = "state";
    request.stateValue = state;
  }

  // Only unreserved characters stay as they are, so a configured value never adds or changes a
  // parameter.
  std::string query;
  for (const Pair& pair : pairs) {
    if (!query.empty()) query += '&';
    // Each pair becomes key=value, both form-encoded and joined by '&'. The state pair ensures the
    // query is never empty.
    query += FormEncode(pair.key) + "=" + FormEncode(pair.value);
  }
  request.url = params.authorizationCodeUrl;
  if (request.url.back() != '?')
    request.url += request.url.find('?') == std::string::npos ? "?" : "&";
  request.url += query;
  return request;
}

bool AuthorizeInBrowser(const AuthorizationRequest& request, EngineContext& ctx,
                        std::string& redirect) {
  // The redirect comes back through the instance channel; this copy must be the one listening.
  std::string listen_error;
  auto listening = ListenForSecondCopies({}, &listen_error);
  // Any result other than kListening ends the attempt with kSsoWaitFailed. The log names another
  // running copy when that is the cause.
  if (listening != platform::InstanceChannel::ListenResult::kListening) {
    bool other = listening == platform::InstanceChannel::ListenResult::kOtherCopyRunning;
    WriteLogId(
        kLogError, 1270,
        {other ? std::string("another copy of the client receives the redirects") : listen_error});
    ReportSsoResult(ctx, kSsoWaitFailed, "Error waiting for browser authentication result");
    return false;
  }

  // Armed before the browser opens: a quick browser may be back before we wait.
  BrowserRedirectAttempt attempt(request.stateKey, request.stateValue);
  WriteLog("Auth code request URL:" + request.url, kLogInfo);
  SetSettingString("OauthBrowerRet", "");  // older versions kept the redirect there
  ctx.Post(kWmSignInResult, kSsoContinueInBrowser);
  std::string open_error;
  // If the browser cannot be opened, the attempt reports kSsoBrowserFailed and no wait follows.
  if (!platform::CurrentPlatform().browser->OpenUrl(request.url, &open_error)) {
    WriteLogF(kLogError, "Failed to open the browser: %s", {open_error});
    ReportSsoResult(ctx, kSsoBrowserFailed, "Failed to open browser to continue authentication");
    return false;
  }

  RedirectWaitResult waited = attempt.Wait(BrowserRedirectWaitLimit(), &redirect);
  // Timeout and cancellation both report kSsoWaitFailed, with different messages. Only kReceived
  // lets the caller go on to read the redirect.
  if (waited != RedirectWaitResult::kReceived) {
    bool timed_out = waited == RedirectWaitResult::kTimedOut;
    WriteLogId(kLogError, 1270, {timed_out ? "timed out" : "cancelled"});
    ReportSsoResult(ctx, kSsoWaitFailed,
           timed_out ? "Timed out waiting for browser authentication result"
                     : "Browser authentication was cancelled");
    return false;
  }
  // Sent once the redirect is in hand, before the caller checks it for a code.
  ctx.Send(kWmSignInResult, kSsoRedirectReceived);
  return true;
}

bool ExternalTokenReLoginApplies(const EngineContext& ctx, const ExternalSignInState& state) {
  return !ctx.authToken.empty() && !GetSettingBinaryString("ThirdUser").empty() &&
         !CredentialsEdited() && state.outerAuth && !state.userInitiated;
}

void ExternalTokenReLogin(const std::string& serial, EngineContext& ctx, LoginPage page) {
  if (!CheckCustomerId(ctx)) return;
  // Restores one-time-code token login from the saved "OtpToken" setting, or 0 when it is unset,
  // because the browser path of SsoSignIn may have reset it.
  SetOtpTokenLogin(GetSettingInt("OtpToken", 0));
  std::string body = FormatText(
      "{\"customerId\":%s,\"accountName\":\"%s\", \"support2FA\":false, "
      "\"supportPollByRequestId\":false, "
      "\"agreeToPrivacy\":%s, \"automaticLogin\":%s}",
      {ctx.customerId, EscapeJsonString(GetSettingBinaryString("ThirdUser")),
       PrivacyAgreedNow() ? "true" : "false", ctx.outerAutoLogin ? "true" : "false"});
  AppendCommonTail(body, serial);
  // The logged body names the account but holds no token. The token travels only in the
  // X-FH-AUTH-HEADER header, which is not logged.
  WriteLogF(kLogInfo, "External sign-in with the saved token: %s", {body});
  PostExternalSignIn(body, serial, ctx, "X-FH-AUTH-HEADER:" + ctx.authToken, page);
}

void SsoSignIn(const std::string& configUrl, const std::string& identityProvider,
               const std::string& serial, EngineContext& ctx, const ExternalSignInState& state,
               LoginPage page) {
  SetSsoIdentityProvider(identityProvider);
  if (ExternalTokenReLoginApplies(ctx, state)) {
    ExternalTokenReLogin(serial, ctx, page);
    return;
  }

  // The identity provider's parameters.
  if (ResetsOtpTokenLogin(page)) SetOtpTokenLogin(0);
  if (!CheckCustomerId(ctx)) return;
  if (configUrl.empty()) {
    ReportSsoResult(ctx, kSsoNotConfigured, "The length of request url is 0");
    return;
  }
  std::string body = FormatText("{\"customerId\":%s, \"identityProvider\":\"%s\"}",
                                {ctx.customerId, EscapeJsonString(identityProvider)});
  WriteLogF(kLogInfo, "Third party auth request: %s %s", {configUrl, body});
  std::string answer;
  {
    CHttpClient client;
    std::string bytes;
    uint32_t status = 0;
    uint32_t error = client.PostRequest(configUrl, body, bytes, status, ctx.customerId, serial,
                                        true, "type:windows");
    answer = ResponseText(bytes);
    // A transport error or a non-200 status is handed to MapLoginError with the answer text, and
    // the attempt ends.
    if (error != 0 || status != 200) {
      MapLoginError(answer, error, status, ctx);
      return;
    }
  }
  WriteLog("Third party auth param:" + answer, kLogInfo);
  SsoParameters params = ParseSsoParameters(answer);
  WriteLog("authCodeConfig:" + params.authCodeConfig, kLogInfo);
  WriteLog("authCodeKey:" + params.responseCodeKey, kLogInfo);
  // Without an authorization URL or the name of the code parameter the redirect could not be read,
  // so the attempt ends as not configured.
  if (params.authorizationCodeUrl.empty() || params.responseCodeKey.empty()) {
    ReportSsoResult(ctx, kSsoNotConfigured, "Some necessary parameters are not configured");
    return;
  }

  // A fresh state and verifier for every attempt.
  std::string oauth_state = MakeOAuthState();
  std::string verifier;
  std::string challenge;
  if (params.pkceEnable) {
    WriteLog("Enable PKCE", kLogInfo);
    // Lengths above 128 end the attempt, with the length passed as lparam. Lengths below 43 are
    // raised: a configured 30 gives a 43-character verifier, while the default 60 is kept.
    if (params.codeLength > kMaxPkceCodeLength) {
      ReportSsoResult(ctx, kSsoIllegalPkce, "Illegal PKCE parameter, code length exceeds 128",
             params.codeLength);
      return;
    }
    int length = params.codeLength;
    if (length < kMinPkceCodeLength) {
      WriteLogF(kLogWarn, "PKCE code length %d is below %d; using %d",
                {length, kMinPkceCodeLength, kMinPkceCodeLength});
      length = kMinPkceCodeLength;
    }
    verifier = MakePkceVerifier(length);
    // A failed random source leaves the verifier empty, which skips the challenge and reports
    // kSsoIllegalPkce.
    challenge = verifier.empty() ? std::string()
                                 : MakeCodeChallenge(verifier, length, params.codeChallengeMethod);
    if (challenge.empty()) {
      ReportSsoResult(ctx, kSsoIllegalPkce, "Illegal code challenge value");
      return;
    }
  }
  // This is checked after PKCE, so a state failure reports kSsoWaitFailed only when PKCE succeeded
  // or is off.
  if (oauth_state.empty()) {
    ReportSsoResult(ctx, kSsoWaitFailed, "Failed to generate the sign-in state");
    return;
  }
  AuthorizationRequest request =
      BuildAuthorizationUrl(params, params.pkceEnable, oauth_state, challenge);
  if (request.url.empty()) {
    ReportSsoResult(ctx, kSsoNotConfigured, "The length of request url is 0");
    return;
  }

  std::string redirect;
  if (!AuthorizeInBrowser(request, ctx, redirect)) return;
  if (redirect.empty()) {
    ReportSsoResult(ctx, kSsoNoAuthCode, "The length of auth code is 0");
    return;
  }
  WriteLog("Browser redirect received", kLogInfo);  // it carries the code: not logged

  // A redirect without the code parameter counts as a refusal. The reason comes from the error
  // parameter with control characters removed, else from numbered text 1272, else from a fixed
  // fallback, and it is sent with kSsoAuthFailed.
  if (!HasQueryKey(redirect, params.responseCodeKey)) {
    WriteLog("authCodeKey:" + params.responseCodeKey, kLogInfo);
    std::string reason = RemoveControlChars(FindQueryValue(redirect, params.responseErrorKey));
    if (reason.empty())
      reason = LoadNumberedText(1272).value_or("The identity provider gave no reason");
    std::string message = "Authentication failed(" + reason + ")";
    ReportSsoResult(ctx, kSsoAuthFailed, message, 0, true, reason);
    return;
  }
  // The key may be present with an empty value, which reports kSsoNoAuthCode just like an empty
  // redirect.
  std::string code = FindQueryValue(redirect, params.responseCodeKey);
  if (code.empty()) {
    ReportSsoResult(ctx, kSsoNoAuthCode, "The length of auth code is 0");
    return;
  }

  // The code exchange: the orchestrator redeems the code (and the verifier) at the provider.
  const char* privacy = PrivacyAgreedNow() ? "true" : "false";
  // One composer builds both the body and its log copy, so the two formats cannot drift apart;
  // only the code and verifier arguments differ.
  auto compose = [&](const std::string& code_text, const std::string& verifier_text) {
    std::string text;
    if (params.pkceEnable) {
      text = FormatText(
          "{\"authorizationCode\":\"%s\",\"redirectUri\":\"%s\",\"codeVerifier\":\"%s\","
          "\"customerId\":%s,"
          "\"identityProvider\":\"%s\", \"support2FA\":false, "
          "\"supportPollByRequestId\":false,\"agreeToPrivacy\":%s}",
          {code_text, kRedirectUri, verifier_text, ctx.customerId,
           EscapeJsonString(identityProvider), privacy});
    } else {
      text = FormatText(
          "{\"authorizationCode\":\"%s\",\"redirectUri\":\"%s\",\"customerId\":%s,"
          "\"identityProvider\":\"%s\", \"support2FA\":false, "
          "\"supportPollByRequestId\":false,\"agreeToPrivacy\":%s}",
          {code_text, kRedirectUri, ctx.customerId, EscapeJsonString(identityProvider), privacy});
    }
    AppendCommonTail(text, serial);
    return text;
  };
  // The code and verifier are JSON-escaped. With PKCE off the verifier is not used.
  std::string exchange = compose(EscapeJsonString(code), EscapeJsonString(verifier));
  WriteLogF(kLogInfo, "Authorization code sign-in: %s %s", {AuthUrlOf(ctx), compose("***", "***")});
  // No auth header is passed: the authorization code, not a saved token, backs this sign-in.
  PostExternalSignIn(exchange, serial, ctx, {}, page);
}

// Ends a pending redirect wait early; AuthorizeInBrowser then reports kSsoWaitFailed.
void CancelSsoSignIn() { CancelBrowserRedirectWait(); }

}  // namespace veltrano
