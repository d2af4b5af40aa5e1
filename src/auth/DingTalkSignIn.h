// Sign-in through a DingTalk organisation: the organisation's authorization page (a URL from the
// tenant's configuration) in the browser, back through "com.zorvik://redirect" with "authCode",
// and the orchestrator's exchange of that code. Uses the same redirect relay as single sign-on
// (BrowserRedirect.h): a fresh state per attempt, taken once, only while the attempt waits.
#pragma once

#include <cstdint>
#include <string>

#include "auth/LoginPage.h"
#include "auth/SsoSignIn.h"
#include "engine/EngineContext.h"

namespace veltrano {

// wParam of kWmSignInResult: no organisation given and not exactly one configured.
inline constexpr uint32_t kDingTalkInvalidConfig = 24551;
// Also reported (SsoSignIn.h): kSsoContinueInBrowser 24571 (posted, the browser opens),
// kSsoRedirectReceived 24575 (sent), kSsoBrowserFailed 24564, kSsoWaitFailed 24566,
// kSsoNoAuthCode 24567, kSsoAuthFailed 24568 (sent with the reason as text), kSsoNotConfigured
// 24569 (no configuration has that organisation ID), then the login result (LoginResult.h).

// Signs in with the DingTalk configuration of `organization_id` (CurrentAuthConfig()), or the
// only one when the ID is empty. Sets ctx.dingTalkId to the organisation used and
// ctx.signInMethod to 0. A token re-sign-in replaces the browser under the same conditions as
// for single sign-on. Waits at most BrowserRedirectWaitLimit(); CancelSsoSignIn ends the wait.
void DingTalkSignIn(const std::string& organization_id, const std::string& serial,
                    EngineContext& ctx, const ExternalSignInState& state = {},
                    LoginPage page = CurrentLoginPage());

}  // namespace veltrano
