/*
 * Checks the pieces of the browser sign-in with PKCE. These are code challenges built from a
 * verifier and a method, fresh state and verifier strings drawn from the platform's random source,
 * and the authorization URL assembled from SsoParameters. The file also covers reading queries
 * from redirect URLs, parsing the provider's JSON answer and choosing the login type from the
 * offered methods. ProviderParameters supplies the baseline configuration that each URL case
 * edits. BuildAuthorizationUrl returns both the URL and the state key and value that a later
 * redirect must carry.
 */
#include <gtest/gtest.h>

#include <set>

#include "FakeSystemFacts.h"
#include "ScopedPlatform.h"
#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/SsoSignIn.h"

namespace veltrano {
namespace {

// These are the unreserved URI characters, the only ones a verifier may contain.
constexpr char kUnreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

TEST(Pkce, CodeChallengeByMethod) {
  // RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string s256 = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_EQ(MakeCodeChallenge(verifier, 43, "S256"), s256);
  // The method name is compared without regard to case.
  EXPECT_EQ(MakeCodeChallenge(verifier, 43, "s256"), s256);
  // Both plain and an empty method return the verifier unchanged.
  EXPECT_EQ(MakeCodeChallenge(verifier, 43, "plain"), verifier);
  EXPECT_EQ(MakeCodeChallenge(verifier, 43, ""), verifier);
  // A length argument of 129 yields an empty challenge, while 128 is accepted.
  EXPECT_EQ(MakeCodeChallenge(verifier, 129, "S256"), "");
  // An S256 challenge is the 32-byte SHA-256 digest in unpadded base64url, so it has 43 characters
  // for any verifier.
  EXPECT_EQ(MakeCodeChallenge(std::string(128, 'a'), 128, "S256").size(), 43u);
}

TEST(Pkce, StateAndVerifierAreFreshAndFromTheCryptographicSource) {
  std::string state1 = MakeOAuthState();
  std::string state2 = MakeOAuthState();
  EXPECT_EQ(state1.size(), kOAuthStateLength);
  EXPECT_EQ(state1.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  // Two calls differ, so each sign-in gets its own state.
  EXPECT_NE(state1, state2);
  for (int length : {43, 60, 128}) {
    std::string verifier = MakePkceVerifier(length);
    EXPECT_EQ(verifier.size(), static_cast<size_t>(length));
    EXPECT_EQ(verifier.find_first_not_of(kUnreserved), std::string::npos);
    EXPECT_NE(verifier, MakePkceVerifier(length));
  }
  // Zero and 129 fall outside the accepted lengths, which run at least from 43 to 128, and both
  // give an empty string rather than a trimmed or padded one.
  EXPECT_EQ(MakePkceVerifier(0), "");
  EXPECT_EQ(MakePkceVerifier(129), "");

  // The values come from the platform's source, not from a clock-seeded generator.
  testing::FakeRandomSource fake;
  {
    platform::Platform p;
    p.random = &fake;
    testing::ScopedPlatform scope(p);
    // The state follows fully from the fake source's output, which shows that MakeOAuthState reads
    // the platform's random source.
    EXPECT_EQ(MakeOAuthState(), "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    fake.fail = true;
    // A failing source gives empty results rather than values from another generator.
    EXPECT_EQ(MakeOAuthState(), "");
    EXPECT_EQ(MakePkceVerifier(60), "");
  }
}

// The percent placeholders are replaced by the code challenge, the redirect URI and the state. The
// client id holds a space so that the URL encoding shows in the expected text.
SsoParameters ProviderParameters() {
  SsoParameters p;
  p.authorizationCodeUrl = "https://idp.example/authorize";
  p.reqQuery = {{"response_type", "code"}, {"code_challenge_method", "S256"}};
  p.codeChallengeParam = {"code_challenge", "%codechallenge"};
  p.clientIdParam = {"client_id", "desk top"};
  p.redirectUriParam = {"redirect_uri", "%redireuri"};
  p.stateParam = {"state", "%state"};
  p.scopeParam = {"scope", "openid profile"};
  return p;
}

TEST(AuthorizationUrl, Composition) {
  struct Case {
    const char* name;
    std::function<void(SsoParameters&)> edit;
    bool pkce;
    std::string url;
    std::string state_key;
    std::string state_value;
  } cases[] = {
      {"all parameters in order, values encoded", [](SsoParameters&) {}, true,
       "https://idp.example/"
       "authorize?response_type=code&code_challenge_method=S256&code_challenge=CH&"
       "client_id=desk%20top&redirect_uri=com.zorvik%3A%2F%2Fredirect&state=ST&scope=openid%"
       "20profile",
       "state", "ST"},
      {"no challenge without PKCE", [](SsoParameters& p) { p.reqQuery.pop_back(); }, false,
       "https://idp.example/authorize?response_type=code&client_id=desk%20top&"
       "redirect_uri=com.zorvik%3A%2F%2Fredirect&state=ST&scope=openid%20profile",
       "state", "ST"},
      {"empty keys or values are left out",
       [](SsoParameters& p) {
         // A pair with an empty key or an empty value is dropped, so only prompt survives; the
         // emptied scope drops out as well.
         p.reqQuery = {{"", "x"}, {"y", ""}, {"prompt", "login"}};
         p.scopeParam = {"scope", ""};
       },
       false,
       "https://idp.example/"
       "authorize?prompt=login&client_id=desk%20top&redirect_uri=com.zorvik%3A%2F%2Fredirect&"
       "state=ST",
       "state", "ST"},
      {"a configuration value cannot add parameters",
       [](SsoParameters& p) {
         p.reqQuery = {};
         // Its &, = and # are percent-encoded, so the whole value stays inside client_id.
         p.clientIdParam = {"client_id", "a&admin=1#x"};
       },
       false,
       "https://idp.example/"
       "authorize?client_id=a%26admin%3D1%23x&redirect_uri=com.zorvik%3A%2F%2Fredirect&"
       "state=ST&scope=openid%20profile",
       "state", "ST"},
      {"state placed in reqQuery is the one checked",
       [](SsoParameters& p) {
         // With the placeholder inside a reqQuery value, that key is reported for the redirect
         // check and no separate state pair is added. The placeholder is replaced inside the
         // value, giving x-ST.
         p.reqQuery = {{"st", "x-%state"}};
         p.stateParam = {};
         p.scopeParam = {};
       },
       false,
       "https://idp.example/"
       "authorize?st=x-ST&client_id=desk%20top&redirect_uri=com.zorvik%3A%2F%2Fredirect",
       "st", "x-ST"},
      {"without any state parameter one is added",
       [](SsoParameters& p) {
         // With every state source removed, a state=ST pair is still appended under the key
         // "state".
         p.reqQuery = {};
         p.stateParam = {};
         p.scopeParam = {};
       },
       false,
       "https://idp.example/"
       "authorize?client_id=desk%20top&redirect_uri=com.zorvik%3A%2F%2Fredirect&state=ST",
       "state", "ST"},
      {"a fixed state is replaced by the fresh one",
       [](SsoParameters& p) {
         p.reqQuery = {};
         // A value without the placeholder is overwritten with the fresh state.
         p.stateParam = {"state", "fixed"};
         p.scopeParam = {};
       },
       false,
       "https://idp.example/"
       "authorize?client_id=desk%20top&redirect_uri=com.zorvik%3A%2F%2Fredirect&state=ST",
       "state", "ST"},
      {"an URL with a query of its own",
       [](SsoParameters& p) {
         // The URL's own query is kept, and new pairs follow it after an ampersand.
         p.authorizationCodeUrl = "https://idp.example/a?tenant=1";
         p.reqQuery = {};
         p.clientIdParam = {};
         p.redirectUriParam = {};
         p.scopeParam = {};
       },
       false, "https://idp.example/a?tenant=1&state=ST", "state", "ST"},
      {"no authorization URL", [](SsoParameters& p) { p.authorizationCodeUrl.clear(); }, true, "",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsoParameters p = ProviderParameters();
    c.edit(p);
    // The state ST and the challenge CH replace their placeholders, so the expected URLs can be
    // written out in full.
    AuthorizationRequest request = BuildAuthorizationUrl(p, c.pkce, "ST", "CH");
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.stateKey, c.state_key);
    EXPECT_EQ(request.stateValue, c.state_value);
  }
}

TEST(QueryValue, RealQueryParsing) {
  struct Case {
    std::string url;
    std::string key;
    std::string value;
    bool present;
  } cases[] = {
      {"com.zorvik://redirect?code=abc&state=XY", "code", "abc", true},
      {"com.zorvik://redirect?xcode=1&code=2", "code", "2", true},  // not a substring match
      {"com.zorvik://redirect?state=1&code=a%2Bb%26c+d", "code", "a+b&c d", true},
      {"com.zorvik://redirect?code=first&code=second", "code", "first", true},
      {"com.zorvik://redirect?code=abc#code=frag", "code", "abc", true},
      {"com.zorvik://redirect#code=frag", "code", "", false},
      {"com.zorvik://redirect?error=access_denied&error_description=User%20said%20no",
       "error_description", "User said no", true},
      {"com.zorvik://redirect?code", "code", "", true},
      {"com.zorvik://redirect?code=%zz", "code", "%zz", true},
      {"com.zorvik://redirect?state=1", "code", "", false},
      {"com.zorvik://redirect?=x", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Lookup matches whole keys, takes the first occurrence, stops at the fragment, and decodes
    // %XX escapes and plus signs. A malformed escape is left as written. A key without '=' counts
    // as present with an empty value, and an empty key is never found.
    EXPECT_EQ(FindQueryValue(c.url, c.key), c.value);
    EXPECT_EQ(HasQueryKey(c.url, c.key), c.present);
  }
  EXPECT_TRUE(IsBrowserRedirect("com.zorvik://redirect?code=1"));
  // Scheme and host are compared without regard to case, and a trailing slash after the host is
  // allowed.
  EXPECT_TRUE(IsBrowserRedirect("COM.ZORVIK://Redirect/?code=1"));
  EXPECT_FALSE(IsBrowserRedirect("com.zorvik://redirectx?code=1"));
  // The redirect URI must begin the string rather than appear inside another URL.
  EXPECT_FALSE(IsBrowserRedirect("https://evil.example/com.zorvik://redirect?code=1"));
}

TEST(SsoParameters, ReadFromTheProvidersAnswer) {
  const std::string answer =
      R"({"code":0,"clientIdParam":{"key":"client_id","value":"app-1"},"pkceEnable":true,)"
      R"("codeChallengeMethod":"S256","codeChallengeParam":{"key":"code_challenge","value":"%codechallenge"},)"
      R"("redirectUriParam":{"key":"redirect_uri","value":"%redireuri"},"authCodeConfig":{)"
      R"("authorizationCodeUrl":"https:\/\/idp.example\/oauth2\/authorize","scopeParam":{"key":"scope","value":"openid"},)"
      R"("stateParam":{"key":"state","value":"%state"},"responseCodeKey":"code","responseErrorKey":"error_description",)"
      R"("reqQuery":[{"key":"response_type","value":"code"},{"key":"nonce","value":"n\"1"}]}})";
  // Fields nested under authCodeConfig land flat in SsoParameters, and JSON escapes such as \/ and
  // \" are decoded.
  SsoParameters p = ParseSsoParameters(answer);
  EXPECT_EQ(p.clientIdParam.key, "client_id");
  EXPECT_EQ(p.clientIdParam.value, "app-1");
  EXPECT_TRUE(p.pkceEnable);
  EXPECT_EQ(p.codeChallengeMethod, "S256");
  EXPECT_EQ(p.codeLength, kDefaultPkceCodeLength);  // absent: 60
  EXPECT_EQ(p.codeChallengeParam.value, "%codechallenge");
  EXPECT_EQ(p.redirectUriParam.value, "%redireuri");
  EXPECT_EQ(p.authorizationCodeUrl, "https://idp.example/oauth2/authorize");
  EXPECT_EQ(p.scopeParam.value, "openid");
  EXPECT_EQ(p.stateParam.value, "%state");
  EXPECT_EQ(p.responseCodeKey, "code");
  EXPECT_EQ(p.responseErrorKey, "error_description");
  ASSERT_EQ(p.reqQuery.size(), 2u);
  EXPECT_EQ(p.reqQuery[1].key, "nonce");
  EXPECT_EQ(p.reqQuery[1].value, "n\"1");

  // A bare answer leaves the defaults in place, and a codeLength of 129 is stored as given rather
  // than clamped.
  SsoParameters bare = ParseSsoParameters(R"({"code":0,"codeLength":129})");
  EXPECT_FALSE(bare.pkceEnable);
  EXPECT_EQ(bare.codeLength, 129);
  EXPECT_TRUE(bare.authorizationCodeUrl.empty());
  EXPECT_TRUE(bare.reqQuery.empty());
}

TEST(LoginType, DecidedFromTheOfferedMethods) {
  struct Case {
    bool ordinary;
    bool sso;
    size_t dingtalk;
    int type;
  } cases[] = {
      {true, false, 0, kLoginTypePasswordOnly},    {true, true, 0, kLoginTypeChoice},
      {true, false, 1, kLoginTypeChoice},          {false, true, 0, kLoginTypeSingleExternal},
      {false, false, 1, kLoginTypeSingleExternal}, {false, false, 2, kLoginTypeChoice},
      {false, true, 1, kLoginTypeChoice},          {false, false, 0, kLoginTypeNone},
  };
  // The expected type follows the number of offered methods, with the third field counting as that
  // many methods. None gives kLoginTypeNone. One gives kLoginTypePasswordOnly when it is the
  // ordinary login and kLoginTypeSingleExternal otherwise. Two or more give kLoginTypeChoice; for
  // example, false, false, 2 counts two methods.
  for (const Case& c : cases) {
    EXPECT_EQ(DecideLoginType(c.ordinary, c.sso, c.dingtalk), c.type)
        << c.ordinary << " " << c.sso << " " << c.dingtalk;
  }
}

}  // namespace
}  // namespace veltrano
