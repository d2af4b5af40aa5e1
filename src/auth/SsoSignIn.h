// Single sign-on through the tenant's identity provider: OAuth 2.0 authorization code with PKCE
// in the user's browser, returning through "com.zorvik://redirect" (BrowserRedirect.h); the
// orchestrator exchanges the code and answers like any sign-in (LoginResult.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auth/LoginPage.h"
#include "engine/EngineContext.h"

namespace veltrano {

// Result codes of a browser sign-in (wParam of kWmSignInResult).
inline constexpr uint32_t kSsoIllegalPkce = 24561;
inline constexpr uint32_t kSsoBrowserFailed = 24564;
inline constexpr uint32_t kSsoWaitFailed = 24566;
inline constexpr uint32_t kSsoNoAuthCode = 24567;
inline constexpr uint32_t kSsoAuthFailed = 24568;
inline constexpr uint32_t kSsoNotConfigured = 24569;
// Progress, not results: continue in the browser (posted), the redirect arrived (sent).
inline constexpr uint32_t kSsoContinueInBrowser = 24571;
inline constexpr uint32_t kSsoRedirectReceived = 24575;

inline constexpr int kDefaultPkceCodeLength = 60;
inline constexpr int kMaxPkceCodeLength = 128;
inline constexpr int kMinPkceCodeLength = 43;  // RFC 7636: 43 to 128 characters
inline constexpr size_t kOAuthStateLength = 32;

// {"key": ..., "value": ...}; the value may hold "%redireuri", "%state" and "%codechallenge".
struct QueryParam {
  std::string key;
  std::string value;
};

// The answer of the single-sign-on configuration URL.
struct SsoParameters {
  QueryParam clientIdParam;
  bool pkceEnable = false;
  std::string codeChallengeMethod;
  int codeLength = kDefaultPkceCodeLength;
  QueryParam codeChallengeParam;
  QueryParam redirectUriParam;
  std::string authCodeConfig;  // the object's text, for the log
  std::string authorizationCodeUrl;
  QueryParam scopeParam;
  QueryParam stateParam;
  std::string responseCodeKey;
  std::string responseErrorKey;
  std::vector<QueryParam> reqQuery;
};

SsoParameters ParseSsoParameters(const std::string& answer);

// A fresh `state` for one attempt: kOAuthStateLength characters of "0"-"9", "A"-"Z" from the
// platform's cryptographic random source; empty when the source fails.
std::string MakeOAuthState();
// A fresh PKCE code verifier of `length` characters from the unreserved alphabet of RFC 7636
// (A-Z a-z 0-9 - . _ ~); empty when the source fails or the length is outside 1..128.
std::string MakePkceVerifier(int length);
// "S256" (any case): base64url SHA-256 of the verifier; any other method: the verifier itself.
// Empty when `length` exceeds 128.
std::string MakeCodeChallenge(const std::string& verifier, int length, const std::string& method);

struct AuthorizationRequest {
  std::string url;         // empty when there is no authorization URL
  std::string stateKey;    // the query parameter that carries the state ...
  std::string stateValue;  // ... and its exact value, which the redirect must bring back
};

// The authorization URL: "authorizationCodeUrl" + "?" + the pairs of "reqQuery", (with PKCE)
// "codeChallengeParam", "clientIdParam", "redirectUriParam", "stateParam", "scopeParam", each
// only with key and value, placeholders replaced and both percent-encoded. The state always
// travels: when no parameter holds "%state", a "state" parameter carries it.
AuthorizationRequest BuildAuthorizationUrl(const SsoParameters& params, bool pkce,
                                           const std::string& state, const std::string& challenge);

// The browser step of an authorization: makes this copy the one that receives redirects, arms
// the wait for `request`'s state, posts kSsoContinueInBrowser, opens request.url and waits at
// most BrowserRedirectWaitLimit(); on arrival sends kSsoRedirectReceived. True with the
// redirect (never logged); otherwise the failure (24564, 24566) has been reported.
bool AuthorizeInBrowser(const AuthorizationRequest& request, EngineContext& ctx,
                        std::string& redirect);

// Login-window state that decides between a token re-sign-in and the browser.
struct ExternalSignInState {
  bool outerAuth = false;     // the remembered session came from an external sign-in
  bool userInitiated = true;  // started by a button or Enter, not by the automatic sign-in
};

// The token re-sign-in of an external account applies: token, "ThirdUser", credentials not
// edited, `outerAuth`, automatic start.
bool ExternalTokenReLoginApplies(const EngineContext& ctx, const ExternalSignInState& state);
// Signs in again with the saved token for the account in "ThirdUser"; the answer goes to the
// login result as an external sign-in.
void ExternalTokenReLogin(const std::string& serial, EngineContext& ctx,
                          LoginPage page = CurrentLoginPage());

// Signs in through the identity provider of `configUrl` (absolute, from AuthConfigQuery). The
// outcome is in ctx.resultCode / ctx.message and reported to ctx.notifyWindow: progress codes
// 24571 and 24575, the codes above, the login error mapping, or the login result. Waits for
// the redirect at most BrowserRedirectWaitLimit(); CancelSsoSignIn ends the wait early.
void SsoSignIn(const std::string& configUrl, const std::string& identityProvider,
               const std::string& serial, EngineContext& ctx, const ExternalSignInState& state = {},
               LoginPage page = CurrentLoginPage());

// Ends a browser sign-in that waits for its redirect (result 24566).
void CancelSsoSignIn();

}  // namespace veltrano
