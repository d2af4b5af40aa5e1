/*
 * Signs in through a DingTalk organisation. It chooses the organisation's configuration, opens its
 * authorization URL in the browser with a fresh state, and takes the authorization code from the
 * redirect. It then posts that code to the orchestrator and hands the answer to HandleLoginResult.
 * A token re-sign-in, when it applies, replaces the whole browser flow.
 */
#include "auth/DingTalkSignIn.h"

#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "auth/LoginState.h"
#include "auth/SignInRequests.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "session/OrchestratorUrls.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

constexpr char kAuthCodeKey[] = "authCode";
constexpr char kStateKey[] = "state";
constexpr char kAuthTypeDingTalk[] = "ding-ding";
// support2FA is always false here; agreeToPrivacy is filled from PrivacyAgreedNow at the moment
// the body is built.
constexpr char kExchangeFormat[] =
    "{\"authorizationCode\":\"%s\",\"redirectUri\":\"%s\",\"customerId\":%s,"
    "\"identityProvider\":\"%s\", \"support2FA\":false, \"supportPollByRequestId\":false,"
    "\"agreeToPrivacy\":%s,\"authType\":\"%s\",\"organizationId\":\"%s\"}";

}  // namespace

void DingTalkSignIn(const std::string& organization_id, const std::string& serial,
                    EngineContext& ctx, const ExternalSignInState& state, LoginPage page) {
  // Set before any early return, so every outcome leaves signInMethod at 0.
  ctx.signInMethod = 0;
  if (ExternalTokenReLoginApplies(ctx, state)) {
    ExternalTokenReLogin(serial, ctx, page);
    return;
  }
  // The customer ID is later written unquoted into the JSON body, so it must be numeric; it is
  // logged escaped.
  if (!IsNumericCustomerId(ctx.customerId)) {
    WriteLogF(kLogError, "Invalid customer ID for DingTalk sign-in: %s",
              {EscapeJsonString(ctx.customerId)});
    ReportSignInResult(ctx, kResultInvalidParameter, kMsgInvalidCustomerId);
    return;
  }

  // The organisation: the one asked for, or the only one there is.
  const std::vector<DingTalkConfig> configs = CurrentAuthConfig().dingTalkConfigs;
  DingTalkConfig chosen;
  // An ID with no matching configuration leaves chosen empty, so the empty configUrl below reports
  // kSsoNotConfigured while ctx.dingTalkId keeps the requested ID.
  if (!organization_id.empty()) {
    for (const DingTalkConfig& config : configs) {
      if (config.organizationId == organization_id) {
        chosen = config;
        break;
      }
    }
  } else if (configs.size() == 1) {
    chosen = configs.front();
  } else {
    // Reached with no ID and either zero or several configurations.
    ReportSignInResult(ctx, kDingTalkInvalidConfig, "Invalid DingDing auth configuration");
    return;
  }
  ctx.dingTalkId = chosen.organizationId.empty() ? organization_id : chosen.organizationId;
  if (IsFirstFactorPage(page)) SetOtpTokenLogin(0);
  if (chosen.configUrl.empty()) {
    ReportSignInResult(ctx, kSsoNotConfigured, "The length of request url is 0");
    return;
  }

  // The state was once the redirect URI itself, the same for every attempt; a fresh random one
  // ties the redirect to this attempt.
  const std::string oauth_state = MakeOAuthState();
  if (oauth_state.empty()) {
    ReportSignInResult(ctx, kSsoWaitFailed, "Failed to generate the sign-in state");
    return;
  }
  AuthorizationRequest request;
  request.url = chosen.configUrl;
  request.url += request.url.find('?') == std::string::npos ? "?" : "&";
  request.url += std::string(kStateKey) + "=" + oauth_state;
  request.stateKey = kStateKey;
  request.stateValue = oauth_state;
  std::string redirect;
  // On false this function returns at once and reports nothing further.
  if (!AuthorizeInBrowser(request, ctx, redirect)) return;
  WriteLog("Browser redirect received", kLogInfo);  // it carries the code: not logged
  if (redirect.empty()) {
    ReportSignInResult(ctx, kSsoNoAuthCode, "The length of auth code is 0");
    return;
  }
  // A missing key and an empty value are reported differently: a missing key sends kSsoAuthFailed
  // with a reason text, while an empty value gives kSsoNoAuthCode.
  if (!HasQueryKey(redirect, kAuthCodeKey)) {
    std::string reason = LoadNumberedText(1272).value_or("The identity provider gave no reason");
    ctx.resultCode = kSsoAuthFailed;
    ctx.message = "Authentication failed(" + reason + ")";
    ctx.Send(kWmSignInResult, kSsoAuthFailed, 0, reason);
    return;
  }
  const std::string code = FindQueryValue(redirect, kAuthCodeKey);
  if (code.empty()) {
    ReportSignInResult(ctx, kSsoNoAuthCode, "The length of auth code is 0");
    return;
  }

  // The body is built twice, once with "***" for the log and once with the escaped code for the
  // request, so the code never reaches the log.
  auto compose = [&](const std::string& code_text) {
    std::string body =
        FormatText(kExchangeFormat, {code_text, kRedirectUri, ctx.customerId,
                                     EscapeJsonString(chosen.identityProvider),
                                     PrivacyAgreedNow() ? "true" : "false", kAuthTypeDingTalk,
                                     EscapeJsonString(ctx.dingTalkId)});
    AppendCommonTail(body, serial);
    return body;
  };
  // The context's address is preferred; the stored "AuthUrl" setting is the fallback.
  const std::string auth_url = ctx.authUrl.empty() ? GetSettingString("AuthUrl") : ctx.authUrl;
  WriteLogF(kLogInfo, "DingTalk code sign-in: %s %s", {auth_url, compose("***")});
  CHttpClient client;
  std::string bytes;
  uint32_t status = 0;
  uint32_t error = client.PostRequest(auth_url, compose(EscapeJsonString(code)), bytes, status,
                                      ctx.customerId, serial, true, "type:windows");
  std::string request_id;
  bool repeat = false;
  // request_id and repeat are filled by HandleLoginResult but not used afterwards here.
  HandleLoginResult(error, status, ResponseText(bytes), serial, true, ctx, request_id, repeat,
                    page);
}

}  // namespace veltrano
