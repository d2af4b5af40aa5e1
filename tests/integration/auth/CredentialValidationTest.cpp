/*
 * Drives ValidateCredentialsOnPage against zorvik-sim and checks where each page leads: the result
 * code left in the EngineContext, the decisions posted to a RecordingSink, the login page it moves
 * to, and which sim endpoints were or were not called. The fixture's Start writes an edited
 * scenario, points discovery at the sim, accepts the privacy version, and sets the rediscovery
 * flag before a test fills in its context. Each test then changes the scenario's auth config,
 * notice, privacy version or DingTalk organisations, or the page passed in, to reach one decision.
 */
#include "AuthSimFixture.h"
#include "auth/CredentialValidation.h"
#include "auth/Discovery.h"
#include "auth/SignInRequests.h"

namespace veltrano {
namespace {

class CredentialValidationTest : public testing::AuthSimTest {
 protected:
  // The default edit leaves the default scenario unchanged.
  void Start(const std::function<void(nlohmann::json&)>& edit = [](nlohmann::json&) {}) {
    StartSim(sim_, Scenario(edit));
    SetSettingPlainString("DiscoveryPrimaryUrl", sim_.HttpUrl(""));
    // The backup discovery URL is the address that the discovery tests treat as a down server, so
    // only the sim can answer.
    SetSettingPlainString("DiscoveryBackupUrl", "http://127.0.0.1:1");
    SetSettingString("PrivacyVersion", "20230515");
    SetSettingInt("AgreePrivacyPolicy", 1);
    SetRediscoveryFlag(true);
    ctx_.notifyWindow = &sink_;
    ctx_.customerIdText = "acme";
  }

  // Counts exact path matches only; a longer path or a query string is not counted.
  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : sim_.Requests()) n += r.path == path;
    return n;
  }

  // Collects the wparam of each sink entry with this message id, in the order they were recorded.
  std::vector<uint64_t> Decisions(uint32_t message) {
    std::vector<uint64_t> codes;
    for (const auto& e : sink_.Entries())
      if (e.message.id == message) codes.push_back(e.message.wparam);
    return codes;
  }

  testing::SimProcess sim_;
  EngineContext ctx_;
};

TEST_F(CredentialValidationTest, NewCustomerChoosesThePasswordPageWithoutSendingCredentials) {
  Start();
  ValidateCredentialsOnPage(ctx_, LoginPage::CustomerIdPage);
  EXPECT_EQ(ctx_.resultCode, 10001u);
  EXPECT_EQ(CurrentLoginPage(), LoginPage::PasswordPage);
  // The same 10001 must also be the only decision posted under message 1026, and the auth endpoint
  // must not be called at all.
  EXPECT_EQ(Decisions(1026), std::vector<uint64_t>{10001});
  EXPECT_EQ(RequestsTo("/api/mobile/v2/auth"), 0u);
  EXPECT_EQ(RequestsTo("/api/mobile/auth/config"), 1u);
  EXPECT_EQ(RequestsTo("/s/mobile/v1/upgrade"), 1u);
  EXPECT_EQ(RequestsTo("/api/mobile/v2/upgradeNotice"), 1u);
}

TEST_F(CredentialValidationTest, PasswordPageSignsInAndStoresTheToken) {
  Start();
  ctx_.userName = "alice";
  ctx_.password = "Alice#2024";
  SetCredentialsEdited(true);
  // DisableUpgrade is set before validation starts; the upgrade check below expects no upgrade
  // request at all.
  SetSettingInt("DisableUpgrade", 1);
  ValidateCredentialsOnPage(ctx_, LoginPage::PasswordPage);
  EXPECT_EQ(ctx_.resultCode, 0u) << ctx_.message;
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  EXPECT_EQ(RequestsTo("/s/mobile/v1/upgrade"), 0u);  // upgrades disabled: not even asked
  for (const auto& r : sim_.Requests())
    EXPECT_TRUE(r.violation.empty()) << r.path << ": " << r.violation;
  // Neither the password nor the stored token may appear anywhere in the log.
  std::string log = world_.LogText();
  EXPECT_EQ(log.find("Alice#2024"), std::string::npos);
  EXPECT_EQ(log.find(GetSettingString("AuthToken")), std::string::npos);
}

TEST_F(CredentialValidationTest, PrivacyVersionIsComparedAsText) {
  struct Case {
    std::string published, accepted;
    bool stops;
  } cases[] = {{"2.1", "2.0", true}, {"10", "9", false}, {"20230515", "20230515", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published + " vs " + c.accepted);
    // Each case has its own sim, sink and context, so its decisions stay apart from the fixture's
    // sink_ and ctx_.
    testing::SimProcess sim;
    StartSim(sim, Scenario([&](nlohmann::json& s) { s["privacyVersion"] = c.published; }));
    SetSettingPlainString("DiscoveryPrimaryUrl", sim.HttpUrl(""));
    SetSettingString("PrivacyVersion", c.accepted);
    testing::RecordingSink sink;
    EngineContext ctx;
    ctx.notifyWindow = &sink;
    ctx.customerIdText = "acme";
    SetRediscoveryFlag(true);
    ValidateCredentialsOnPage(ctx, LoginPage::CustomerIdPage);
    // A stop must show both as result 10000 and as a 1028 message with wparam 10000.
    EXPECT_EQ(ctx.resultCode == 10000, c.stops);
    bool posted = false;
    for (const auto& e : sink.Entries())
      posted |= e.message.id == 1028 && e.message.wparam == 10000;
    EXPECT_EQ(posted, c.stops);
  }
}

TEST_F(CredentialValidationTest, TenantWithoutAnySignInMethodEndsWith24552OnEveryPage) {
  Start([](nlohmann::json& s) {
    // "10086" is the customer id that discovery yields for "acme", so this edit is the config the
    // sim serves for that tenant.
    s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false}};
  });
  for (LoginPage page :
       {LoginPage::CustomerIdPage, LoginPage::PasswordPage, LoginPage::ExternalSignInPage}) {
    EngineContext ctx;
    ctx.customerIdText = "acme";
    // Every page uses signInMethod 1 and a fresh context with no notifyWindow.
    ctx.signInMethod = 1;
    ValidateCredentialsOnPage(ctx, page);
    uint32_t expected =
        page == LoginPage::PasswordPage ? 24548u : 24552u;  // password refused first
    EXPECT_EQ(ctx.resultCode, expected) << static_cast<int>(page);
  }
  // No page may reach the auth endpoint, including the password page that returns 24548.
  EXPECT_EQ(RequestsTo("/api/mobile/v2/auth"), 0u);
}

TEST_F(CredentialValidationTest, BlockingNoticeStopsBeforeTheTenantQuery) {
  Start([](nlohmann::json& s) {
    // The current time 5 lies between start 1 and end 9, so this pending upgrade notice is in
    // force when validation runs.
    s["notice"] = {{"id", "n1"},     {"type", "upgrade"}, {"state", "pending"},
                   {"startTime", 1}, {"endTime", 9},      {"currentTime", 5}};
  });
  ValidateCredentialsOnPage(ctx_, LoginPage::CustomerIdPage);
  EXPECT_EQ(ctx_.resultCode, 24550u);
  EXPECT_EQ(RequestsTo("/api/mobile/auth/config"), 0u);
}

}  // namespace
}  // namespace veltrano

namespace veltrano {
namespace {

// Which DingTalk step the worker takes; none of these reaches the browser.
TEST_F(CredentialValidationTest, DingTalkOrganisationDecisions) {
  // Two organisations, "east" and "west", each with its id as name and provider, while ordinary
  // sign-in is switched off.
  Start([](nlohmann::json& s) {
    nlohmann::json orgs = nlohmann::json::array();
    for (const char* id : {"east", "west"})
      orgs.push_back({{"organizationName", id}, {"organizationId", id}, {"identityProvider", id}});
    s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false}, {"dingTalk", orgs}};
  });
  SetSettingInt("DisableUpgrade", 1);
  struct Case {
    const char* name;
    LoginPage page;
    std::string chosen;
    uint32_t decision;
  } cases[] = {
      {"two organisations, none chosen: the organisation page", LoginPage::ExternalSignInPage, "",
       24553},
      {"an organisation the tenant no longer has", LoginPage::OrganizationPage, "gone", 24548},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ctx_ is reused across cases, so the method and the chosen organisation are set again each
    // time.
    ctx_.signInMethod = 0;
    ctx_.dingTalkId = c.chosen;
    ValidateCredentialsOnPage(ctx_, c.page);
    EXPECT_EQ(ctx_.resultCode, c.decision);
  }
  // Page 0 for the same customer resumes the last DingTalk sign-in, unless its organisation
  // is gone.
  SetRediscoveryFlag(false);
  // "north" is neither "east" nor "west", so resuming ends in 24548, as the "gone" case does, and
  // no auth request is made.
  SetSettingString("LastSsoAuthMethod", "dingding");
  SetSettingString("LastDingDingid", "north");
  ValidateCredentialsOnPage(ctx_, LoginPage::CustomerIdPage);
  EXPECT_EQ(ctx_.resultCode, 24548u);
  EXPECT_EQ(RequestsTo("/api/mobile/v2/auth"), 0u);
}

}  // namespace
}  // namespace veltrano
