/*
 * Integration tests run the whole browser sign-in, SSO with or without PKCE and DingTalk, against
 * a simulated server whose behaviour each test sets through a scenario JSON. The fixture points
 * the XDG folders at a temporary directory and opens a Unix-socket instance channel there. It
 * installs that channel as the platform's, so a redirect handed to a separate veltrano-cli process
 * by the scripted browser reaches this process. Each test picks a browser mode, runs the tenant
 * query and then SsoSignIn or DingTalkSignIn. It then checks the result in ctx_, the stored
 * settings, the window messages a RecordingSink captured, the requests the simulator recorded and
 * the key=value report the browser script wrote. SetUp and TearDown work as a pair: environment
 * variables are saved before they are overwritten, and the platform scope is released before the
 * channel it points to.
 */
#include <openssl/sha.h>

#include <optional>
#include <sstream>
#include <thread>

#include "AuthSimFixture.h"
#include "TestBrowser.h"
#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/DingTalkSignIn.h"
#include "auth/LoginResult.h"
#include "auth/LoginState.h"
#include "auth/SsoSignIn.h"
#include "foundation/Base64.h"
#include "foundation/DeviceIdentity.h"
#include "platform/linux/UnixSocketInstanceChannel.h"
#include "platform/linux/XdgBrowser.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Session token the scenarios give alice; finding it in the AuthToken setting afterwards shows
// that the code exchange with the server went through.
constexpr char kToken[] = "tok-alice-sso";

// The whole browser sign-in against zorvik-sim: this test process is the running client, the
// browser is a separate program (VELTRANO_BROWSER), and the redirect comes back through a
// separate veltrano-cli process over the per-user socket.
class SsoTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    // Called here and again in TearDown, so that configuration left by an earlier test or case
    // cannot leak into this one.
    ResetAuthConfigForTesting();
    for (const char* name :
         {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", platform::kBrowserVariable}) {
      const char* value = std::getenv(name);
      // nullopt marks a variable that was unset, so TearDown can unset it again instead of leaving
      // it set to an empty value.
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // veltrano-cli, started by the browser, finds us through the runtime folder.
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // The config and data folders are also pointed into the temporary directory for the length of
    // the test.
    setenv("XDG_CONFIG_HOME", (runtime_.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (runtime_.path() + "/data").c_str(), 1);
    // The channel listens on the runtime path, the same folder that veltrano-cli finds through
    // XDG_RUNTIME_DIR, which is how the browser's redirect gets back into this process.
    channel_ = std::make_unique<platform::UnixSocketInstanceChannel>(runtime_.path());
    platform::Platform p;
    p.instance_channel = channel_.get();
    // p holds a raw pointer into channel_; TearDown resets scope_ before channel_, so the
    // installed platform is gone before the channel it points to is destroyed.
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    // Thirty seconds is long enough for a scripted browser; the timeout test lowers this to 300 ms
    // for one attempt and then restores it.
    SetBrowserRedirectWaitLimit(30s);
    // sink_ is the default receiver of sign-in messages; tests that need a fresh list for each
    // case point notifyWindow at a local RecordingSink instead.
    ctx_.notifyWindow = &sink_;
    // 10086 must match the authConfig key that SsoScenario and DingTalkScenario write, or the
    // tenant query finds no configuration.
    ctx_.customerId = "10086";
    ctx_.signInMethod = 1;
  }
  void TearDown() override {
    scope_.reset();
    channel_.reset();
    // Restores each saved variable, or unsets a variable that did not exist before SetUp.
    for (const auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    ResetAuthConfigForTesting();
    AuthSimTest::TearDown();
  }

  // The default scenario; acme (10086) signs in through its identity provider as alice.
  std::string SsoScenario(const json& sso) {
    return Scenario([&](json& s) {
      // Ordinary sign-in is switched off, so the tenant offers only the given sso block, and the
      // first user of the first tenant receives kToken once sign-in succeeds.
      s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false}, {"sso", sso}};
      s["tenants"][0]["users"][0]["signIn"] = {{"token", kToken}};
    });
  }
  void UseBrowser(testing::BrowserMode mode) {
    // The browser is a generated script named through kBrowserVariable; mode decides how it
    // handles the authorize URL, and it writes what it saw to ReportPath().
    setenv(platform::kBrowserVariable,
           WriteTestBrowserScript(runtime_.path(), mode, ReportPath()).c_str(), 1);
  }
  std::string ReportPath() const { return runtime_.path() + "/browser-report"; }
  // "key=value" lines the browser wrote; the last value of `key`.
  std::string Reported(const std::string& key) const {
    // A missing key yields an empty string, and a key written twice yields the later value,
    // because each matching line overwrites value.
    std::string value;
    std::istringstream in(testing::ReadFileBytes(ReportPath()));
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 is a prefix test, and the '=' appended to key keeps a key such as
      // "redirect" from matching a "redirect_uri=" line.
      if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
    }
    return value;
  }

  // The tenant query, then the browser sign-in, as the validation worker runs them.
  void SignIn(testing::SimProcess& sim) {
    // Follows the order the validation worker uses, with the result left in ctx_. An ASSERT
    // failing here returns only from this helper, so the calling test still runs its own checks.
    ctx_.authUrl = sim.HttpsUrl("/api/mobile/v2/auth");
    CHttpClient client;
    AuthConfigResult config;
    ASSERT_TRUE(AuthConfigQuery(client, ctx_, config)) << ctx_.message;
    // SsoSignIn is reached only when the tenant reports the single external login type, which the
    // SSO-only scenario is expected to produce.
    ASSERT_EQ(config.loginType, kLoginTypeSingleExternal);
    SsoSignIn(config.ssoConfigUrl, config.identityProvider, GetDeviceSerial(), ctx_, {},
              LoginPage::ExternalSignInPage);
  }
  // acme (10086) signs in through DingTalk organisations only; alice's session token is preset.
  std::string DingTalkScenario(const json& organisations) {
    return Scenario([&](json& s) {
      s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false},
                                  {"dingTalk", organisations}};
      s["tenants"][0]["users"][0]["signIn"] = {{"token", kToken}};
    });
  }
  void DingTalk(testing::SimProcess& sim, const std::string& organisation) {
    // The same tenant query as SignIn, but without a check on the login type; organisation is
    // passed on exactly as given, and an empty string is allowed.
    ctx_.authUrl = sim.HttpsUrl("/api/mobile/v2/auth");
    CHttpClient client;
    AuthConfigResult config;
    ASSERT_TRUE(AuthConfigQuery(client, ctx_, config)) << ctx_.message;
    DingTalkSignIn(organisation, GetDeviceSerial(), ctx_, {}, LoginPage::OrganizationPage);
  }
  // Each organisation's identity provider is "ding-" followed by its id, and the DingTalk tests
  // expect that value back in the exchange body.
  static json Organisation(const std::string& id) {
    return {{"organizationName", "Org " + id},
            {"organizationId", id},
            {"identityProvider", "ding-" + id},
            {"user", "alice"}};
  }
  // wParams of the sign-in messages, in order; sent ones marked with "s".
  std::vector<std::string> Reports() const {
    // Reads the fixture's sink_, so it sees only runs that left notifyWindow at sink_. A result
    // carrying wparam 24575 that was sent, for example, shows up as "24575s".
    std::vector<std::string> out;
    for (const auto& e : sink_.Entries()) {
      if (e.message.id == kWmSignInResult)
        out.push_back(std::to_string(e.message.wparam) + (e.sent ? "s" : ""));
    }
    return out;
  }
  // Keeps the recorded requests whose path equals path exactly, in recorded order; the query
  // string is held in a separate field and does not affect the match.
  static std::vector<testing::RecordedRequest> Only(const testing::SimProcess& sim,
                                                    const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : sim.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  static std::string QueryParam(const std::string& query, const std::string& key) {
    // FindQueryValue expects a whole URL, so the "x?" prefix turns a bare query string into one.
    return FindQueryValue("x?" + query, key);
  }

  // One temporary folder is shared by the socket, the XDG variables, the browser script and its
  // report.
  testing::TempDir runtime_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<platform::UnixSocketInstanceChannel> channel_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  // Carries the input and output of each sign-in: SetUp and the sign-in helpers fill it in, and
  // the tests read resultCode, message and the token from it.
  EngineContext ctx_;
};

// Computes the PKCE S256 challenge for a verifier. It takes the SHA-256 of the verifier's bytes,
// Base64-encodes it, maps '+' to '-' and '/' to '_', and drops the padding. A 32-byte digest
// encodes to 44 characters ending in a single '=', so the result is 43 characters long.
std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string text = Base64Encode(std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
  std::string out;
  for (char c : text) out += c == '+' ? '-' : c == '/' ? '_' : c;
  // When there is no '=', find returns npos, and substr(0, npos) keeps the whole string.
  return out.substr(0, out.find('='));
}

// Each case starts its own simulator and clears the stored token, the token in the context and the
// message sink, so a token left by an earlier case cannot make a later case pass.
TEST_F(SsoTest, BrowserSignInStoresTheToken) {
  struct Case {
    const char* name;
    json sso;
    std::string method;  // "" without PKCE
    size_t verifier_length;
    bool agreed_now;  // the privacy policy was accepted in this run
  } cases[] = {
      {"PKCE S256", {{"user", "alice"}, {"codeLength", 64}}, "S256", 64, false},
      {"PKCE s256 written in lower case, longest verifier",
       {{"user", "alice"}, {"codeLength", 128}, {"params", {{"codeChallengeMethod", "s256"}}}},
       "S256",
       128,
       true},
      {"missing code length",
       {{"user", "alice"}, {"params", {{"codeLength", nullptr}}}},
       "S256",
       60,
       false},
      {"without PKCE", {{"user", "alice"}, {"pkceEnable", false}}, "", 0, true},
  };
  // Accepted at an earlier start; only an acceptance in this run counts.
  SetSettingInt("AgreePrivacyPolicy", 1);
  // The same follow-mode browser script serves every case, since only the scenario changes from
  // case to case.
  UseBrowser(testing::BrowserMode::kFollow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimProcess sim;
    StartSim(sim, SsoScenario(c.sso));
    SetSettingString("AuthToken", "");
    testing::RecordingSink sink;
    ctx_.notifyWindow = &sink;
    ctx_.authToken.clear();
    // The flag is switched off again after each sign-in, so agreeToPrivacy in the exchange body
    // follows only agreed_now and never the stored AgreePrivacyPolicy.
    SetPrivacyAgreedNow(c.agreed_now);
    SignIn(sim);
    SetPrivacyAgreedNow(false);
    EXPECT_EQ(ctx_.resultCode, 0u) << ctx_.message;
    EXPECT_EQ(GetSettingString("AuthToken"), kToken);
    EXPECT_EQ(GetSettingBinaryString("ThirdUser"), "alice");
    std::vector<std::string> reports;
    for (const auto& e : sink.Entries()) {
      if (e.message.id == kWmSignInResult)
        reports.push_back(std::to_string(e.message.wparam) + (e.sent ? "s" : ""));
    }
    // Every successful attempt must produce exactly these three sign-in results in this order,
    // with the middle one marked as sent.
    EXPECT_EQ(reports, (std::vector<std::string>{"24571", "24575s", "0"}));

    auto authorize = Only(sim, "/sim/idp/authorize");
    auto exchange = Only(sim, "/api/mobile/v2/auth");
    // Exactly one authorize request and one code exchange are expected for each attempt, so the
    // checks below can read entry 0.
    ASSERT_EQ(authorize.size(), 1u);
    ASSERT_EQ(exchange.size(), 1u);
    std::string state = QueryParam(authorize[0].query, "state");
    EXPECT_EQ(state.size(), kOAuthStateLength);
    EXPECT_EQ(QueryParam(authorize[0].query, "redirect_uri"), kRedirectUri);
    json body = json::parse(exchange[0].body);
    EXPECT_EQ(body["redirectUri"], kRedirectUri);
    EXPECT_EQ(body["customerId"], 10086);
    // The expected value comes from agreed_now, so the two cases that agreed in this run must send
    // true here.
    EXPECT_EQ(body["agreeToPrivacy"], c.agreed_now);
    EXPECT_EQ(exchange[0].Header("type"), "windows");
    if (c.method.empty()) {
      EXPECT_FALSE(body.contains("codeVerifier"));
      EXPECT_EQ(QueryParam(authorize[0].query, "code_challenge"), "");
    } else {
      std::string verifier = body["codeVerifier"];
      EXPECT_EQ(verifier.size(), c.verifier_length);
      // The challenge sent to the provider must be the S256 of the verifier later sent to the
      // server, which ties both requests to the same attempt.
      EXPECT_EQ(QueryParam(authorize[0].query, "code_challenge"), S256(verifier));
    }
    // The simulator sets violation on any request it considers malformed, and every request must
    // come through without one.
    for (const auto& r : sim.Requests())
      EXPECT_TRUE(r.violation.empty()) << r.path << ": " << r.violation;
    // Neither the code nor the verifier reach the log.
    std::string log = world_.LogText();
    EXPECT_EQ(log.find(body["authorizationCode"].get<std::string>()), std::string::npos);
    if (body.contains("codeVerifier")) {
      EXPECT_EQ(log.find(body["codeVerifier"].get<std::string>()), std::string::npos);
    }

    // The redirect, handed over again (a reload, a second click) finds no attempt waiting.
    std::string location = Reported("location");
    ASSERT_TRUE(IsBrowserRedirect(location)) << location;
    // An exit status of 1 from both forms shows that the finished attempt no longer accepts its
    // own redirect.
    EXPECT_EQ(testing::RunVeltranoCli({"redirect", location}), 1);
    EXPECT_EQ(testing::RunVeltranoCli({location}), 1);  // the desktop's bare-URL form
  }
}

TEST_F(SsoTest, EveryAttemptHasItsOwnStateAndVerifier) {
  testing::SimProcess sim;
  StartSim(sim, SsoScenario({{"user", "alice"}}));
  UseBrowser(testing::BrowserMode::kFollow);
  // The two sign-ins share one simulator, and its recorded requests accumulate, so entries 0 and 1
  // belong to the first and the second attempt.
  SignIn(sim);
  ASSERT_EQ(ctx_.resultCode, 0u) << ctx_.message;
  SignIn(sim);
  ASSERT_EQ(ctx_.resultCode, 0u) << ctx_.message;
  auto authorize = Only(sim, "/sim/idp/authorize");
  auto exchange = Only(sim, "/api/mobile/v2/auth");
  ASSERT_EQ(authorize.size(), 2u);
  ASSERT_EQ(exchange.size(), 2u);
  // Equal state or verifier values would let a redirect or code from one attempt be accepted in
  // another.
  EXPECT_NE(QueryParam(authorize[0].query, "state"), QueryParam(authorize[1].query, "state"));
  EXPECT_NE(json::parse(exchange[0].body)["codeVerifier"],
            json::parse(exchange[1].body)["codeVerifier"]);
}

TEST_F(SsoTest, ForgedRedirectIsRefusedAndTheRealOneCompletes) {
  testing::SimProcess sim;
  StartSim(sim, SsoScenario({{"user", "alice"}}));
  // In this mode the browser first hands over a redirect whose state belongs to no attempt, and
  // only then the real one.
  UseBrowser(testing::BrowserMode::kForgedFirst);
  SignIn(sim);
  EXPECT_EQ(ctx_.resultCode, 0u) << ctx_.message;
  EXPECT_EQ(Reported("forged"), "1");  // veltrano-cli was told the redirect was not taken
  EXPECT_EQ(Reported("redirect"), "0");
  auto exchange = Only(sim, "/api/mobile/v2/auth");
  ASSERT_EQ(exchange.size(), 1u);
  // Only the real code reaches the single exchange; the code from the forged redirect is never
  // sent.
  EXPECT_NE(json::parse(exchange[0].body)["authorizationCode"], "forged-code");
  EXPECT_NE(world_.LogText().find("its state does not belong to the waiting sign-in"),
            std::string::npos);
}

TEST_F(SsoTest, ProviderRefusalWithoutCode) {
  testing::SimProcess sim;
  // deny makes the simulated provider answer with an error text instead of a code.
  StartSim(sim, SsoScenario({{"deny", "User cancelled the sign-in"}}));
  UseBrowser(testing::BrowserMode::kFollow);
  SignIn(sim);
  EXPECT_EQ(ctx_.resultCode, kSsoAuthFailed);
  // The provider's text goes into both the message and the text of the last window message, which
  // is sent, and no exchange or token follows.
  EXPECT_EQ(ctx_.message, "Authentication failed(User cancelled the sign-in)");
  auto entries = sink_.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.back().sent);
  EXPECT_EQ(entries.back().message.text, "User cancelled the sign-in");
  EXPECT_TRUE(Only(sim, "/api/mobile/v2/auth").empty());
  EXPECT_EQ(GetSettingString("AuthToken"), "");
}

TEST_F(SsoTest, WaitEndsAfterItsLimitOrWhenCancelled) {
  testing::SimProcess sim;
  StartSim(sim, SsoScenario({{"user", "alice"}}));
  UseBrowser(testing::BrowserMode::kIdle);  // the user never comes back from the browser
  // The idle browser never returns, so this first attempt ends by timeout, and the reports show
  // only the first message followed by 24566.
  SetBrowserRedirectWaitLimit(300ms);
  SignIn(sim);
  EXPECT_EQ(ctx_.resultCode, kSsoWaitFailed);
  EXPECT_EQ(ctx_.message, "Timed out waiting for browser authentication result");
  EXPECT_EQ(Reports(), (std::vector<std::string>{"24571", "24566"}));

  // With the limit back at 30 s, only CancelSsoSignIn can end the second wait well inside the 20 s
  // checked below.
  SetBrowserRedirectWaitLimit(30s);
  testing::RecordingSink sink;
  ctx_.notifyWindow = &sink;
  std::thread window([&sink] {
    // The login window closes once the browser has been opened.
    for (int i = 0; i < 2000 && sink.Entries().empty(); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    CancelSsoSignIn();
  });
  auto start = std::chrono::steady_clock::now();
  SignIn(sim);
  // The thread captures the local sink by reference, so it is joined before the checks and before
  // sink goes out of scope.
  window.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(ctx_.resultCode, kSsoWaitFailed);
  EXPECT_EQ(ctx_.message, "Browser authentication was cancelled");
  EXPECT_TRUE(Only(sim, "/api/mobile/v2/auth").empty());
  // After the attempt ended, even a well-formed redirect is dropped.
  auto authorize = Only(sim, "/sim/idp/authorize");
  // The idle browser never loads the authorize page, so neither attempt reaches the provider.
  EXPECT_TRUE(authorize.empty());
  // A well-formed redirect delivered after the attempt has ended still exits with status 1.
  EXPECT_EQ(testing::RunVeltranoCli({"redirect", "com.zorvik://redirect?code=x&state=y"}), 1);
}

TEST_F(SsoTest, RefusedBeforeTheBrowserOpens) {
  struct Case {
    const char* name;
    json sso;
    testing::BrowserMode browser;
    uint32_t code;
    std::string message;
    int64_t lparam;
  } cases[] = {
      {"code length above 128",
       {{"codeLength", 129}},
       testing::BrowserMode::kFollow,
       kSsoIllegalPkce,
       "Illegal PKCE parameter, code length exceeds 128",
       129},
      {"no code key",
       {{"params", {{"authCodeConfig", {{"responseCodeKey", nullptr}}}}}},
       testing::BrowserMode::kFollow,
       kSsoNotConfigured,
       "Some necessary parameters are not configured",
       0},
      {"no browser", json::object(), testing::BrowserMode::kFail, kSsoBrowserFailed,
       "Failed to open browser to continue authentication", 0},
  };
  // Each case must fail before the browser could request authorize, and must leave no redirect
  // waiting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimProcess sim;
    StartSim(sim, SsoScenario(c.sso));
    UseBrowser(c.browser);
    testing::RecordingSink sink;
    ctx_.notifyWindow = &sink;
    SignIn(sim);
    EXPECT_EQ(ctx_.resultCode, c.code);
    EXPECT_EQ(ctx_.message, c.message);
    ASSERT_FALSE(sink.Entries().empty());
    EXPECT_EQ(sink.Entries().back().message.wparam, c.code);
    // For the code-length case, lparam carries the offending length, 129; the other cases expect
    // 0.
    EXPECT_EQ(sink.Entries().back().message.lparam, c.lparam);
    EXPECT_TRUE(Only(sim, "/sim/idp/authorize").empty());
    EXPECT_FALSE(BrowserRedirectWaiting());
  }
}

TEST_F(SsoTest, AnotherRunningCopyKeepsTheRedirects) {
  testing::SimProcess sim;
  StartSim(sim, SsoScenario({{"user", "alice"}}));
  UseBrowser(testing::BrowserMode::kFollow);
  // A second channel on the same runtime path is already listening and refuses every message it
  // receives.
  platform::UnixSocketInstanceChannel other(runtime_.path());
  ASSERT_EQ(other.Listen([](const std::string&) { return false; }),
            platform::InstanceChannel::ListenResult::kListening);
  SignIn(sim);
  // With that channel already listening, the sign-in ends with kSsoWaitFailed before any authorize
  // request is made.
  EXPECT_EQ(ctx_.resultCode, kSsoWaitFailed);
  EXPECT_TRUE(Only(sim, "/sim/idp/authorize").empty());
}

// With one organisation, it is used even when none is chosen; with two, the chosen one is used.
// The result shows in the authorize appid, the exchange body and the LastDingDingid setting.
TEST_F(SsoTest, DingTalkWithOneAndWithTwoOrganisations) {
  struct Case {
    const char* name;
    json organisations;
    std::string chosen;
    std::string used;
  } cases[] = {
      {"one organisation, none chosen", json::array({Organisation("east")}), "", "east"},
      {"two organisations, the second chosen",
       json::array({Organisation("east"), Organisation("west")}), "west", "west"},
  };
  UseBrowser(testing::BrowserMode::kFollow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimProcess sim;
    StartSim(sim, DingTalkScenario(c.organisations));
    SetSettingString("AuthToken", "");
    testing::RecordingSink sink;
    ctx_.notifyWindow = &sink;
    ctx_.authToken.clear();
    // Cleared along with the token, so the organisation from an earlier case cannot carry over
    // into this one.
    ctx_.dingTalkId.clear();
    DingTalk(sim, c.chosen);
    EXPECT_EQ(ctx_.resultCode, 0u) << ctx_.message;
    EXPECT_EQ(GetSettingString("AuthToken"), kToken);
    EXPECT_EQ(GetSettingString("LastSsoAuthMethod"), "dingding");
    EXPECT_EQ(GetSettingString("LastDingDingid"), c.used);
    std::vector<std::string> reports;
    for (const auto& e : sink.Entries()) {
      if (e.message.id == kWmSignInResult)
        reports.push_back(std::to_string(e.message.wparam) + (e.sent ? "s" : ""));
    }
    // The same three-message sequence as the SSO flow, with the middle one marked as sent.
    EXPECT_EQ(reports, (std::vector<std::string>{"24571", "24575s", "0"}));

    auto authorize = Only(sim, "/sim/dingtalk/authorize");
    auto exchange = Only(sim, "/api/mobile/v2/auth");
    ASSERT_EQ(authorize.size(), 1u);
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(QueryParam(authorize[0].query, "appid"), c.used);
    EXPECT_EQ(QueryParam(authorize[0].query, "state").size(), kOAuthStateLength);
    json body = json::parse(exchange[0].body);
    EXPECT_EQ(body["authType"], "ding-ding");
    EXPECT_EQ(body["organizationId"], c.used);
    EXPECT_EQ(body["identityProvider"], "ding-" + c.used);
    EXPECT_EQ(body["redirectUri"], kRedirectUri);
    for (const auto& r : sim.Requests())
      EXPECT_TRUE(r.violation.empty()) << r.path << ": " << r.violation;
    EXPECT_EQ(world_.LogText().find(body["authorizationCode"].get<std::string>()),
              std::string::npos);

    // Taken once: the same redirect handed over again finds nobody waiting.
    std::string location = Reported("location");
    ASSERT_TRUE(IsBrowserRedirect(location)) << location;
    EXPECT_EQ(testing::RunVeltranoCli({"redirect", location}), 1);
  }
}

TEST_F(SsoTest, DingTalkOrganisationChoiceAndForgedState) {
  testing::SimProcess sim;
  StartSim(sim, DingTalkScenario(json::array({Organisation("east"), Organisation("west")})));
  UseBrowser(testing::BrowserMode::kForgedFirst);
  struct Case {
    std::string chosen;
    uint32_t result;
    std::string message;
  } refusals[] = {
      {"", kDingTalkInvalidConfig, "Invalid DingDing auth configuration"},
      {"gone", kSsoNotConfigured, "The length of request url is 0"},
  };
  // With two organisations, an empty choice is an invalid configuration, and an id that is not in
  // the list leaves an empty request URL; neither attempt reaches the authorize page.
  for (const Case& c : refusals) {
    DingTalk(sim, c.chosen);
    EXPECT_EQ(ctx_.resultCode, c.result) << c.chosen;
    EXPECT_EQ(ctx_.message, c.message);
  }
  EXPECT_TRUE(Only(sim, "/sim/dingtalk/authorize").empty());

  // A redirect with a forged state is dropped; the real one completes.
  DingTalk(sim, "east");
  EXPECT_EQ(ctx_.resultCode, 0u) << ctx_.message;
  EXPECT_EQ(Reported("forged"), "1");
  auto exchange = Only(sim, "/api/mobile/v2/auth");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_NE(json::parse(exchange[0].body)["authorizationCode"], "forged-code");
}

}  // namespace
}  // namespace veltrano
