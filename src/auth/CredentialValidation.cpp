/*
 * Validates a sign-in from a login page in a fixed order: locate the orchestrator, run the upgrade
 * check, compare the privacy-policy version, look for a blocking upgrade notice, load error
 * resources, then take the page's own step. Any stage that stops or decides returns without
 * running the later ones. Most page steps re-query the tenant's sign-in methods, then either start
 * SSO, DingTalk or password sign-in or post a decision code to the context. ctx.signInMethod
 * selects the external method: 1 for SSO and 0 for DingTalk.
 */
#include "auth/CredentialValidation.h"

#include "auth/AuthConfig.h"
#include "auth/DingTalkSignIn.h"
#include "auth/Discovery.h"
#include "auth/ErrorResources.h"
#include "auth/OrchNotice.h"
#include "auth/PrivacyVersion.h"
#include "auth/SignInRequests.h"
#include "auth/SsoSignIn.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/HttpClient.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "upgrade/UpgradeCheck.h"

namespace veltrano {

namespace {

constexpr uint32_t kWmPageDecision = 1024 + 2;     // WM_USER+2: a decision of the page step
constexpr uint32_t kWmShowForgetPass = 1024 + 28;  // WM_USER+28: redraw the page
constexpr uint32_t kResultPrivacyChanged = 10000;
constexpr uint32_t kResultChoosePage = 10001;
constexpr uint32_t kResultMethodNotOffered = 24548;
constexpr uint32_t kResultNoticeBlocks = 24550;
constexpr uint32_t kResultNoSignInMethod = 24552;
constexpr uint32_t kResultChooseOrganization = 24553;

// Records the code on the context and posts it; an empty message leaves any earlier ctx.message in
// place.
void Decide(EngineContext& ctx, uint32_t code, const std::string& message = {}) {
  ctx.resultCode = code;
  if (!message.empty()) ctx.message = message;
  ctx.Post(kWmPageDecision, code);
}

bool HasDingTalkConfig(const AuthConfigState& config, const std::string& id) {
  for (const auto& c : config.dingTalkConfigs)
    if (c.organizationId == id) return true;
  return false;
}

ExternalSignInState ExternalState() {
  ExternalSignInState state;
  state.outerAuth = GetSettingInt("EnableOuterAuth2", 0) == 1;  // the last sign-in was external
  state.userInitiated = true;
  return state;
}

void RunSso(EngineContext& ctx, const std::string& serial) {
  AuthConfigState config = CurrentAuthConfig();
  SsoSignIn(config.ssoConfigUrl, config.identityProvider, serial, ctx, ExternalState());
}

void RunDingTalk(EngineContext& ctx, const std::string& serial, LoginPage page,
                 const std::string& organization_id) {
  DingTalkSignIn(organization_id, serial, ctx, ExternalState(), page);
}

// Page 0 with the customer unchanged: sign in again the way the user did last time.
void ResumeExternalSignIn(EngineContext& ctx, const std::string& serial,
                          const AuthConfigState& config) {
  // The method and DingTalk organisation used last time must still be offered before anything
  // starts.
  std::string method = GetSettingString("LastSsoAuthMethod");
  std::string last_ding = GetSettingString("LastDingDingid");
  if (method == "sso" && !config.supportSso) return Decide(ctx, kResultMethodNotOffered);
  if (method == "dingding") {
    if (!config.supportDingTalk) return Decide(ctx, kResultMethodNotOffered);
    if (!last_ding.empty() && !HasDingTalkConfig(config, last_ding))
      return Decide(ctx, kResultMethodNotOffered);
  }
  // Once those checks pass, SSO runs whenever the tenant offers it, and DingTalk otherwise, with
  // an empty organisation id.
  if (config.supportSso) {
    ctx.signInMethod = 1;
    return RunSso(ctx, serial);
  }
  ctx.signInMethod = 0;
  RunDingTalk(ctx, serial, LoginPage::CustomerIdPage, {});
}

// The query every sign-in page starts with; false when it failed (it reported that itself).
bool Query(CHttpClient& client, EngineContext& ctx, LoginPage page, AuthConfigState& config) {
  AuthConfigResult result;
  if (!AuthConfigQuery(client, ctx, result)) return false;
  config = CurrentAuthConfig();
  // Only the password, external, combined and organisation pages are told to redraw; the
  // customer-id page is not.
  if (result.showForgetPassChanged &&
      (page == LoginPage::PasswordPage || page == LoginPage::ExternalSignInPage ||
       page == LoginPage::PasswordAndExternalPage || page == LoginPage::OrganizationPage))
    ctx.Send(kWmShowForgetPass, 0, 0);
  if (result.supportCusResource) WriteDebugLog("The tenant offers a customer logo");
  return true;
}

void PageStep(CHttpClient& client, EngineContext& ctx, LoginPage page, const std::string& serial) {
  AuthConfigState config;
  switch (page) {
    case LoginPage::CustomerIdPage:
      if (!Query(client, ctx, page, config)) return;
      if (config.loginType == kLoginTypeNone) return Decide(ctx, kResultNoSignInMethod);
      // With rediscovery flagged, nothing is resumed. The window is moved to the external page for
      // any external login type, or to the password page otherwise, and is told to choose.
      if (RediscoveryFlag()) {
        SetLoginPage(config.loginType != kLoginTypePasswordOnly ? LoginPage::ExternalSignInPage
                                                                : LoginPage::PasswordPage);
        return Decide(ctx, kResultChoosePage);
      }
      // A password-only tenant leaves no external sign-in to resume from this page.
      if (config.loginType == kLoginTypePasswordOnly) return Decide(ctx, kResultMethodNotOffered);
      return ResumeExternalSignIn(ctx, serial, config);

    case LoginPage::PasswordPage:
    case LoginPage::PasswordAndExternalPage:
      if (!Query(client, ctx, page, config)) return;
      // Password permission is checked before kLoginTypeNone, so a tenant without password sign-in
      // reports not offered rather than no method.
      if (!config.ordinaryAuthAllowed) return Decide(ctx, kResultMethodNotOffered);
      if (config.loginType == kLoginTypeNone) return Decide(ctx, kResultNoSignInMethod);
      PasswordSignIn(serial, ctx, page);
      return;

    case LoginPage::ExternalSignInPage:
    case LoginPage::OrganizationPage:
      if (!Query(client, ctx, page, config)) return;
      if (config.loginType == kLoginTypePasswordOnly) return Decide(ctx, kResultMethodNotOffered);
      if (config.loginType == kLoginTypeNone) return Decide(ctx, kResultNoSignInMethod);
      if ((ctx.signInMethod == 1 && !config.supportSso) ||
          (ctx.signInMethod == 0 && !config.supportDingTalk))
        return Decide(ctx, kResultMethodNotOffered);
      if (ctx.signInMethod == 1) return RunSso(ctx, serial);
      if (ctx.signInMethod == 0 && !ctx.dingTalkId.empty() &&
          !HasDingTalkConfig(config, ctx.dingTalkId))
        return Decide(ctx, kResultMethodNotOffered);
      // Without a chosen organisation, two or more DingTalk configurations need a choice, while
      // one or none starts DingTalk with an empty id. For example, three configurations and an
      // empty dingTalkId give 24553.
      if (ctx.signInMethod == 0 && ctx.dingTalkId.empty() && config.dingTalkConfigs.size() >= 2)
        return Decide(ctx, kResultChooseOrganization);
      return RunDingTalk(ctx, serial, page, ctx.dingTalkId);

    // One-time-code pages skip the method query and go straight to password sign-in.
    case LoginPage::OtpCodeRecoverablePage:
    case LoginPage::OtpCodePage:
      PasswordSignIn(serial, ctx, page);
      return;

    default:
      return;
  }
}

}  // namespace

void ValidateCredentials(EngineContext& ctx) { ValidateCredentialsOnPage(ctx, CurrentLoginPage()); }

void ValidateCredentialsOnPage(EngineContext& ctx, LoginPage page) {
  std::string serial = GetDeviceSerial();
  WriteLogId(kLogInfo, 239, {serial});

  // A failed discovery stops validation here.
  if (!DiscoverOrchestrator(ctx, kWmValidateFailed)) return;

  if (GetSettingInt("DisableUpgrade", 0) != 1) {
    UpgradeCheckRequest request;
    request.authUrl = ctx.authUrl;
    ClientVersion(request.currentVersion);
    request.customerId = ctx.customerId;
    request.reportWindow = ctx.notifyWindow;
    request.reportErrors = true;
    // An upgrade that takes over ends validation before any sign-in; DisableUpgrade set to 1 skips
    // the check.
    if (RunUpgradeCheck(request).takesOver) return;
  }

  std::string fetched = FetchPrivacyVersion();
  // An empty fetch skips the privacy comparison instead of blocking.
  if (!fetched.empty()) {
    std::string accepted = GetSettingString("PrivacyVersion");
    // The stored value 'newest' accepts whatever is current: the fetched version is saved and
    // counts as accepted, so it never blocks.
    if (accepted == "newest") {
      SetSettingString("PrivacyVersion", fetched);
      accepted = fetched;
    }
    if (PrivacyVersionIsNewer(fetched, accepted)) {
      ctx.resultCode = kResultPrivacyChanged;
      ctx.message = "The privacy policy changed; accept it before signing in";
      // A privacy change is reported as a validation failure, unlike the page decisions below.
      ctx.Post(kWmValidateFailed, kResultPrivacyChanged);
      return;
    }
  }

  NoticeQueryResult notice = QueryNotice(ctx.authUrl, ctx.customerId, serial);
  // The query time is recorded whether or not a notice was found.
  RecordNoticeQueryTime(CurrentTimeMillis());
  if (notice.found) {
    OrchNotice n = CurrentNotice();
    // Blocks only for an upgrade notice whose id differs from the stored UpgradeNoteId, whose end
    // time has not passed and whose state is not 'run'.
    if (n.id != GetSettingString("UpgradeNoteId") && n.type == "upgrade" &&
        n.endTime >= n.currentTime && n.state != "run") {
      ctx.resultCode = kResultNoticeBlocks;
      ctx.Post(kWmPageDecision, kResultNoticeBlocks);
      return;
    }
  }

  EnsureErrorResources("s/mobile/error/resource/url", ctx.authUrl);

  CHttpClient client;
  PageStep(client, ctx, page, serial);
}

}  // namespace veltrano
