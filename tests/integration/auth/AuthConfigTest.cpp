/*
 * Integration tests of AuthConfigQuery against the simulated orchestrator. Each test starts a
 * simulator with a scenario, points the context's auth URL at it and runs the query. It then
 * checks the returned login type and fields, the process-wide state from CurrentAuthConfig, the
 * settings written, the request sent and any message posted to the sink. Auth config state is
 * reset before and after each test, so no result carries over.
 */
#include "AuthSimFixture.h"
#include "auth/AuthConfig.h"
#include "auth/LoginResult.h"

namespace veltrano {
namespace {

class AuthConfigTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    ResetAuthConfigForTesting();
    // Failure messages go to the fixture's sink; the customer id matches the key that the
    // scenarios configure.
    ctx_.notifyWindow = &sink_;
    ctx_.customerId = "10086";
  }
  void TearDown() override {
    ResetAuthConfigForTesting();
    AuthSimTest::TearDown();
  }
  bool Query(AuthConfigResult& result) {
    CHttpClient client;
    return AuthConfigQuery(client, ctx_, result);
  }
  EngineContext ctx_;
};

TEST_F(AuthConfigTest, TenantMethodsFromTheOrchestrator) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["authConfig"]["10086"] = {
                 {"supportedOrdinaryAuthentication", true},
                 {"supportCusResource", true},
                 {"sso", {{"identityProvider", "acme-idp"}}},
                 {"dingTalk",
                  {{{"organizationName", "Acme East"},
                    {"organizationId", "org-1"},
                    {"identityProvider", "dd-1"},
                    {"configUrl", "https://dingtalk.example/auth?appid=1"}},
                   {{"organizationName", "Acme West"},
                    {"organizationId", "org-2"},
                    {"identityProvider", "dd-2"},
                    {"configUrl", "https://dingtalk.example/auth?appid=2"}}}}};
           }));
  // The query goes to "/api/mobile/auth/config" on the same origin, although the auth URL's own
  // path is "/api/mobile/v2/auth".
  ctx_.authUrl = sim.HttpsUrl("/api/mobile/v2/auth");
  AuthConfigResult result;
  ASSERT_TRUE(Query(result)) << ctx_.message;
  EXPECT_EQ(result.loginType, kLoginTypeChoice);
  EXPECT_EQ(result.identityProvider, "acme-idp");
  EXPECT_EQ(result.ssoConfigUrl, sim.HttpsUrl("/api/mobile/sso/params"));
  EXPECT_TRUE(result.supportCusResource);
  EXPECT_FALSE(result.showForgetPassChanged);

  AuthConfigState state = CurrentAuthConfig();
  EXPECT_TRUE(state.supportSso);
  EXPECT_TRUE(state.supportDingTalk);
  EXPECT_TRUE(state.ordinaryAuthAllowed);
  ASSERT_EQ(state.dingTalkConfigs.size(), 2u);
  EXPECT_EQ(state.dingTalkConfigs[0].organizationName, "Acme East");
  EXPECT_EQ(state.dingTalkConfigs[1].organizationId, "org-2");
  EXPECT_EQ(state.dingTalkConfigs[1].identityProvider, "dd-2");
  EXPECT_EQ(state.dingTalkConfigs[1].configUrl, "https://dingtalk.example/auth?appid=2");
  EXPECT_EQ(GetSettingInt("LastSupportSso", 0), 1u);
  EXPECT_EQ(GetSettingInt("LastSupportDingDing", 0), 1u);
  EXPECT_EQ(GetSettingInt("SupportCustomLogo", 0), 1u);
  EXPECT_TRUE(sink_.Entries().empty());

  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/mobile/auth/config");
  // The customer id is sent as a JSON number, and both support flags are always true in the
  // request.
  EXPECT_EQ(requests[0].body,
            R"({"customerId":10086,"supportMailboxFind":true,"supportDingDing":true})");
  EXPECT_EQ(requests[0].Header("type"), "windows");
  EXPECT_EQ(requests[0].Header("customerId"), "10086");
  EXPECT_TRUE(requests[0].violation.empty()) << requests[0].violation;
  EXPECT_NE(world_.LogText().find("Support SSO 1, Support DingDing 1"), std::string::npos);
}

TEST_F(AuthConfigTest, AnswersDecideTheLoginType) {
  // config_path is relative to the simulator's origin. In the first case "\/a\/first" and
  // "b\/second" both resolve under the origin, and the last entry wins, giving "/b/second".
  struct Case {
    const char* name;
    std::string answer;
    int type;
    bool sso;
    size_t dingtalk;
    std::string provider;
    std::string config_path;  // expected, after the origin
  } cases[] = {
      {"oauth2 with any protocol; the last single-sign-on configuration wins",
       R"({"code":0,"supportedOrdinaryAuthentication":false,"authConfigs":[)"
       R"({"authType":"oauth2","authenticationProtocol":"saml","identityProvider":"first","configUrl":"\/a\/first"},)"
       R"({"authType":"ldap","authenticationProtocol":"authorization-code","identityProvider":"second","configUrl":"b\/second"}]})",
       kLoginTypeSingleExternal, true, 0, "second", "/b/second"},
      {"one DingTalk organisation alone",
       R"({"code":0,"authConfigs":[{"authType":"ding-ding","organizationName":"\u4e1c\u533a","organizationId":"o1"}]})",
       kLoginTypeSingleExternal, false, 1, "", ""},
      {"two DingTalk organisations",
       R"({"code":0,"authConfigs":[{"authType":"ding-ding"},{"authType":"ding-ding"}]})",
       kLoginTypeChoice, false, 2, "", ""},
      {"nothing offered", R"({"code":0,"authConfigs":[{"authType":"ldap"}]})", kLoginTypeNone,
       false, 0, "", ""},
      {"password only", R"({"code":0,"supportedOrdinaryAuthentication":true,"authConfigs":[]})",
       kLoginTypePasswordOnly, false, 0, "", ""},
  };
  // Each case gets its own simulator, whose fault entry replaces the config endpoint's body with
  // the case's answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimProcess sim;
    StartSim(sim, Scenario([&](nlohmann::json& s) {
               s["faults"]["/api/mobile/auth/config"] = {{"body", c.answer}};
             }));
    ctx_.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
    AuthConfigResult result;
    ASSERT_TRUE(Query(result));
    AuthConfigState state = CurrentAuthConfig();
    EXPECT_EQ(result.loginType, c.type);
    EXPECT_EQ(state.supportSso, c.sso);
    EXPECT_EQ(state.dingTalkConfigs.size(), c.dingtalk);
    EXPECT_EQ(result.identityProvider, c.provider);
    // An empty expected path means ssoConfigUrl must be empty, not the bare origin.
    EXPECT_EQ(result.ssoConfigUrl, c.config_path.empty() ? "" : sim.HttpUrl(c.config_path));
  }
  // The last case offered no DingTalk, so an empty list shows that the two organisations from an
  // earlier case were replaced, not kept.
  EXPECT_EQ(CurrentAuthConfig().dingTalkConfigs.size(), 0u);  // every query starts afresh
}

TEST_F(AuthConfigTest, ForgetPasswordSwitchReportsItsChange) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["authConfig"]["10086"] = {{"enableForgetPassword", false}};
           }));
  ctx_.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
  AuthConfigResult result;
  // The first query turns forget-password off, which counts as a change and stores 0. The second,
  // with the same answer, reports no change.
  ASSERT_TRUE(Query(result));
  EXPECT_TRUE(result.showForgetPassChanged);
  EXPECT_FALSE(CurrentAuthConfig().showForgetPass);
  EXPECT_EQ(GetSettingInt("ShowForgetPass", 1), 0u);
  ASSERT_TRUE(Query(result));
  EXPECT_FALSE(result.showForgetPassChanged);
}

TEST_F(AuthConfigTest, MissingServiceMeansPasswordAndFailuresAreReported) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false},
                                         {"sso", nlohmann::json::object()}};
             s["faults"]["/api/mobile/auth/config"] = {{"status", 404}, {"times", 1}};
           }));
  ctx_.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
  AuthConfigResult result;
  // A single 404 still succeeds, falls back to password only and posts nothing; the next query
  // gets the scenario's real answer.
  ASSERT_TRUE(Query(result));  // answered 404
  EXPECT_EQ(result.loginType, kLoginTypePasswordOnly);
  EXPECT_TRUE(sink_.Entries().empty());
  ASSERT_TRUE(Query(result));  // the real answer
  EXPECT_EQ(result.loginType, kLoginTypeSingleExternal);

  // Port 1 on loopback refuses the connection. The failure is posted once as a sign-in result and
  // logged, and the stored state from the previous success is left as it was.
  ctx_.authUrl = "http://127.0.0.1:1/api/mobile/v2/auth";
  EXPECT_FALSE(Query(result));
  EXPECT_EQ(ctx_.resultCode, 12029u);
  ASSERT_EQ(sink_.Entries().size(), 1u);
  EXPECT_EQ(sink_.Entries()[0].message.id, kWmSignInResult);
  EXPECT_NE(world_.LogText().find("Failed to get type of customerID"), std::string::npos);
  EXPECT_TRUE(CurrentAuthConfig().supportSso);  // a failed query leaves the last result

  // The customer ID goes into the body unquoted: only digits are sent.
  size_t before = sim.Requests().size();
  ctx_.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
  // A customer id with non-digits fails before any request is sent, as the unchanged request count
  // shows.
  ctx_.customerId = "1,\"x\":2";
  EXPECT_FALSE(Query(result));
  EXPECT_EQ(sim.Requests().size(), before);
}

}  // namespace
}  // namespace veltrano
