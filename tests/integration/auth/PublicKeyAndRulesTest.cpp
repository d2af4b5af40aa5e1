/*
 * Tests the RSA public-key fetch and the password-rule service, each against a simulator process.
 * The key fetch fills module-wide cipher state, the key text and the OAEP or PKCS#1 choice, which
 * EncryptCredential then uses; failures reach both the context's message and the notify window.
 * The rule tests fetch rules into a PasswordRuleSet, check candidates locally with
 * CheckNewPassword, and cover a missing service, errors with and without an i18n key, and a
 * pattern that does not compile. Cipher state is reset before and after each key test so one
 * test's key never serves the next.
 */
#include "AuthSimFixture.h"
#include "auth/PasswordRules.h"
#include "auth/PublicKey.h"
#include "foundation/CredentialCipher.h"

namespace veltrano {
namespace {

class PublicKeyTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    ResetCredentialCipherForTesting();
    ctx_.notifyWindow = &sink_;
    ctx_.customerId = "10086";
  }
  void TearDown() override {
    ResetCredentialCipherForTesting();
    AuthSimTest::TearDown();
  }
  EngineContext ctx_;
};

TEST_F(PublicKeyTest, KeyIsFetchedOverHttpsAndUsedForCredentials) {
  testing::SimProcess sim;
  StartSim(sim);
  ctx_.authUrl = sim.HttpsUrl("/api/mobile/v2/auth");
  ASSERT_TRUE(FetchPublicKey(kPublicKeyPath, ctx_)) << ctx_.message;
  EXPECT_FALSE(PublicKeyText().empty());
  EXPECT_TRUE(OaepEnabled());  // the scenario lists both types
  std::string cipher = EncryptCredential("Alice#2024");
  // rfind at position 0 tests a prefix: the encrypted credential begins with the key text followed
  // by a colon.
  EXPECT_EQ(cipher.rfind(PublicKeyText() + ":", 0), 0u);

  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].scheme, "https");
  EXPECT_EQ(requests[0].path, "/s/mobile/pubkey/obtain");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("customerId"), "10086");
  // A successful fetch reports nothing to the window.
  EXPECT_TRUE(sink_.Entries().empty());
}

TEST_F(PublicKeyTest, AKeyServiceWithoutOaepSwitchesToPkcs1) {
  testing::SimProcess sim;
  // With rsaType listing only 0, OAEP is off and the current type is 0.
  StartSim(sim, Scenario([](nlohmann::json& s) { s["rsaType"] = {0}; }));
  ctx_.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
  ASSERT_TRUE(FetchPublicKey(kPublicKeyPath, ctx_));
  EXPECT_FALSE(OaepEnabled());
  EXPECT_EQ(CurrentRsaType(), 0);
}

TEST_F(PublicKeyTest, FailuresAreReportedToTheWindow) {
  struct Case {
    const char* name;
    nlohmann::json fault;  // null: server unreachable
    uint32_t wparam;
    bool sent;
    std::string message;
  } cases[] = {
      {"unreachable", nullptr, 12029, false, "Request time out.The network or the server might be unavailable"},
      {"orchestrator text", {{"status", 500}, {"body", R"({"code":1999,"message":"Bad input. Details"})"}}, 500, true,
       "1999 Bad input"},
      {"bare status", {{"status", 503}, {"body", "busy"}}, 503, true, "Authentication failed with code=503"},
  };
  // Each case has its own sink and context, so one case's entries and message cannot leak into the
  // next. An unreachable server is posted with 12029, while server answers are sent with the HTTP
  // status as wparam. The message joins the orchestrator's code with its text up to the first
  // period, so "Bad input. Details" yields "1999 Bad input".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingSink sink;
    EngineContext ctx;
    ctx.notifyWindow = &sink;
    testing::SimProcess sim;
    // A null fault leaves the simulator unstarted and aims the request at an unreachable port.
    if (c.fault.is_null()) {
      ctx.authUrl = "http://127.0.0.1:1/api/mobile/v2/auth";
    } else {
      StartSim(sim, Scenario([&](nlohmann::json& s) { s["faults"]["/s/mobile/pubkey/obtain"] = c.fault; }));
      ctx.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
    }
    EXPECT_FALSE(FetchPublicKey(kPublicKeyPath, ctx));
    EXPECT_EQ(ctx.message, c.message);
    auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.id, 1026u);
    EXPECT_EQ(entries[0].message.wparam, c.wparam);
    EXPECT_EQ(entries[0].sent, c.sent);
  }
}

class PasswordRulesTest : public testing::AuthSimTest {};

TEST_F(PasswordRulesTest, RulesAreFetchedInOrderAndCheckedLocally) {
  testing::SimProcess sim;
  StartSim(sim);
  PasswordRuleSet set;
  // The fourth argument is written as 1024 + 24, the same 1048 the other rule tests pass.
  ASSERT_TRUE(FetchPasswordRules("10086", sim.HttpUrl("/api/mobile/v2/auth"), &sink_, 1024 + 24, set));
  ASSERT_EQ(set.rules.size(), 3u);
  EXPECT_EQ(set.rules[2].pattern, "^[^/\\\\]*$");  // sent as "\/" on the wire
  EXPECT_EQ(set.confirmMessage, "The two passwords do not match");
  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/mobile/v2/Cryptographic/rule");
  // customerId is sent as a JSON number, together with clientType and lang.
  EXPECT_EQ(requests[0].body, R"({"customerId":10086,"clientType":"windows","lang":"en"})");

  struct Case {
    std::string password, confirmation, password_message, confirm_message;
  } cases[] = {
      {"short1", "", "At least 8 characters", ""},
      {"longpassword", "", "Letters and digits", ""},
      {"abc/12345", "", "No slash or backslash", ""},
      {"Good12345", "Good12345", "", ""},
      {"Good12345", "Good1234", "", "The two passwords do not match"},
      {std::string(300, 'a') + "1", "", "At least 8 characters", ""},  // over the cap: refused unmatched
  };
  // Rules are checked in order and the first failing rule's text is reported: "longpassword"
  // passes the length rule and fails the letters-and-digits rule. Both messages start as "x", so a
  // check that left a message untouched would show up.
  for (const auto& c : cases) {
    std::string pm = "x", cm = "x";
    bool ok = CheckNewPassword(c.password, c.confirmation, set, pm, cm);
    EXPECT_EQ(pm, c.password_message) << c.password;
    EXPECT_EQ(cm, c.confirm_message) << c.password;
    // The check succeeds exactly when both messages are empty.
    EXPECT_EQ(ok, c.password_message.empty() && c.confirm_message.empty());
  }
}

TEST_F(PasswordRulesTest, NoRuleServiceMeansNoRules) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
    s["faults"]["/api/mobile/v2/Cryptographic/rule"] = {{"status", 404}, {"body", "{}"}};
  }));
  PasswordRuleSet set;
  // A stale rule is preloaded to show that a 404 empties the set instead of keeping old rules,
  // while the fetch itself still returns true.
  set.rules.push_back({"x", "stale"});
  ASSERT_TRUE(FetchPasswordRules("10086", sim.HttpUrl("/api/mobile/v2/auth"), &sink_, 1048, set));
  EXPECT_TRUE(set.rules.empty());
  std::string pm, cm;
  // With no rules, only the 64-character cap applies: 64 characters pass and 65 fail with the
  // cap's own message.
  EXPECT_TRUE(CheckNewPassword(std::string(64, 'a'), "", set, pm, cm));
  EXPECT_FALSE(CheckNewPassword(std::string(65, 'a'), "", set, pm, cm));
  EXPECT_EQ(pm, "The password can be at most 64 characters long");
}

TEST_F(PasswordRulesTest, FailureWithI18nKeyIsSentAndOthersArePosted) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
    s["faults"]["/api/mobile/v2/Cryptographic/rule"] = {
        {"status", 400}, {"body", R"({"code":406,"i18nKey":"pwd.rule.disabled","message":"x"})"}, {"times", 1}};
  }));
  PasswordRuleSet set;
  // A failure carrying an i18nKey is sent with the body's code 406, not the HTTP 400, and with the
  // key as its text. The unreachable address is posted with 12029.
  EXPECT_FALSE(FetchPasswordRules("10086", sim.HttpUrl(""), &sink_, 1048, set));
  EXPECT_FALSE(FetchPasswordRules("10086", "http://127.0.0.1:1", &sink_, 1048, set));
  auto entries = sink_.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].sent);
  EXPECT_EQ(entries[0].message.wparam, 406u);
  EXPECT_EQ(entries[0].message.text, "pwd.rule.disabled");
  EXPECT_FALSE(entries[1].sent);
  EXPECT_EQ(entries[1].message.wparam, 12029u);
}

TEST_F(PasswordRulesTest, ABrokenPatternFailsWithItsOwnMessageAndIsLogged) {
  auto rules = ParsePasswordRules(
      R"({"code":0,"firstPwdRule":[{"pwdRegularStr":"([a-z","clientName":"Broken"},{"pwdRegularStr":".*","clientName":"Any"}]})");
  ASSERT_EQ(rules.size(), 2u);
  // No confirm message is given, so only the patterns matter.
  PasswordRuleSet set{rules, ""};
  std::string pm, cm;
  // The pattern that does not compile fails the password with that rule's clientName as the
  // message, and the bad pattern is written to the log.
  EXPECT_FALSE(CheckNewPassword("abcdefgh", "", set, pm, cm));
  EXPECT_EQ(pm, "Broken");
  EXPECT_NE(world_.LogText().find("Invalid password rule pattern: ([a-z"), std::string::npos);
}

}  // namespace
}  // namespace veltrano
