// Forgotten-password reset and password change against zorvik-sim.
#include "AuthSimFixture.h"
#include "ManualClock.h"
#include "auth/ChangePassword.h"
#include "auth/Discovery.h"
#include "auth/PasswordReset.h"
#include "auth/PasswordRules.h"
#include "auth/SignInRequests.h"
#include "engine/EngineMessages.h"
#include "engine/ResultCodes.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"

namespace veltrano {
namespace {

using nlohmann::json;

// Fixture that installs a manual clock as the platform clock and clears the module-wide
// password-reset and credential-cipher state around each test, so one run cannot see another's
// reset channels, counters or cached key.
class PasswordTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    platform::Platform p;
    p.clock = &clock_;
    // clock_scope_ keeps the platform with the manual clock active for as long as it lives.
    // TearDown releases it after clearing reset state and before the base TearDown.
    clock_scope_ = std::make_unique<testing::ScopedPlatform>(p);
    // Reset state is module-wide, so it is cleared here, again in TearDown, and between the passes
    // of the phone/mailbox loop.
    ResetPasswordResetStateForTesting();
    ResetCredentialCipherForTesting();
  }
  void TearDown() override {
    ResetPasswordResetStateForTesting();
    clock_scope_.reset();
    AuthSimTest::TearDown();
  }
  // zorvik-sim with rita of "acme" (and `edit`), found through its discovery service.
  void Start(const json& reset, const std::function<void(json&)>& edit = nullptr) {
    // rita is appended to the first tenant's users with the reset settings the test passes, before
    // `edit` may change anything else in the scenario.
    StartSim(sim_, Scenario([&](json& s) {
               s["tenants"][0]["users"].push_back(
                   {{"name", "rita"}, {"password", "Rita#2024x"}, {"reset", reset}});
               if (edit) edit(s);
             }));
    SetSettingPlainString("DiscoveryPrimaryUrl", sim_.HttpUrl(""));
    // The backup discovery address is port 1 on the loopback, which these tests use as an
    // unreachable address, so discovery can only succeed through the simulator.
    SetSettingPlainString("DiscoveryBackupUrl", "http://127.0.0.1:1");
    // The context is rebuilt and the sink cleared on each Start, so a loop pass never inherits a
    // customer ID, masked contacts or codes filled in by the previous pass.
    ctx_ = {};
    ctx_.customerIdText = "acme";
    ctx_.userName = "rita";
    ctx_.notifyWindow = &sink_;
    sink_.Clear();
  }
  // Returns the newest recorded message with the given id by scanning every entry and keeping the
  // last match. If nothing matches, a default-constructed Entry comes back, so a caller comparing
  // its text or wparam sees that Entry's default values rather than a failure.
  testing::RecordingSink::Entry Last(uint32_t message) const {
    testing::RecordingSink::Entry last;
    for (const auto& e : sink_.Entries()) {
      if (e.message.id == message) last = e;
    }
    return last;
  }
  // Performs a full password sign-in against the simulator's HTTPS auth endpoint with a fresh
  // context. Marking the credentials as edited makes the typed password count even if a token was
  // stored. Returns the engine's result code, 0 on success.
  uint32_t SignIn(const std::string& user, const std::string& password) {
    EngineContext ctx;
    ctx.customerId = "10086";
    ctx.authUrl = sim_.HttpsUrl("/api/mobile/v2/auth");
    ctx.userName = user;
    ctx.password = password;
    SetCredentialsEdited(true);
    return PasswordSignIn(GetDeviceSerial(), ctx, LoginPage::PasswordPage);
  }
  // Each recorded request carries the simulator's complaint about it, empty when it had none. The
  // path and body are printed for any request that has one.
  void ExpectNoViolations() const {
    for (auto& r : sim_.Requests()) EXPECT_EQ(r.violation, "") << r.path << " " << r.body;
  }

  testing::ManualClock clock_;
  testing::SimProcess sim_;
  EngineContext ctx_;

 private:
  std::unique_ptr<testing::ScopedPlatform> clock_scope_;
};

// Runs the whole forgotten-password flow once per channel: query the reset mode, send a code,
// submit a password the rules refuse, then a valid one, and finally check sign-in and the log.
TEST_F(PasswordTest, ResetByPhoneAndByMailWithARuleViolationFirst) {
  for (bool phone : {true, false}) {
    SCOPED_TRACE(phone ? "phone" : "mailbox");
    // Reset state would otherwise survive into the second pass, so it is cleared before that
    // pass's Start.
    ResetPasswordResetStateForTesting();
    // The delivery list has two entries, and the test expects one status poll for each, which is
    // why exactly two smsStatus requests are checked below.
    Start({{"code", "246810"}, {"delivery", {427, 0}}});
    ASSERT_EQ(QueryResetMode(ctx_), 0u) << Last(kWmResetModeResult).message.text;
    EXPECT_EQ(ctx_.customerId, "10086");
    // Both a masked phone and a masked mailbox come back, so both channels are offered and either
    // can be chosen.
    EXPECT_TRUE(CurrentResetChannels().bothChannels);
    EXPECT_EQ(ctx_.maskedPhone, "138****0000");
    EXPECT_EQ(ctx_.maskedMailbox, "a***@example.test");
    ASSERT_EQ(ForgotPasswordRules().rules.size(), 3u);

    SetResetUsePhone(phone);
    ASSERT_EQ(phone ? SendPhoneCode(ctx_) : SendMailCode(ctx_), 0u);
    EXPECT_EQ(Last(phone ? kWmResetPhoneCodeResult : kWmResetMailCodeResult).message.wparam, 0u);
    NoteResetCodeSent(phone);
    auto status = sim_.RequestsTo("/api/mobile/smsStatus");
    ASSERT_EQ(status.size(), 2u);
    // The first status poll names the channel: "sms" for the phone and "email" for the mailbox.
    EXPECT_EQ(json::parse(status[0].body)["type"], phone ? "sms" : "email");

    // The page's own check already refuses it; the orchestrator does too.
    std::string password_message, confirm_message;
    EXPECT_FALSE(CheckNewPassword("short", "short", ForgotPasswordRules(), password_message,
                                  confirm_message));
    EXPECT_EQ(password_message, "At least 8 characters");
    // With the code and channel filled in, the submission itself also refuses "short". It returns
    // 406 and sends the rule-violation key to the window rather than posting it.
    ctx_.codeChannel = phone ? kCodeChannelPhone : kCodeChannelMail;
    ctx_.verificationCode = "246810";
    ctx_.password = "short";
    EXPECT_EQ(SubmitPasswordReset(ctx_), 406u);
    EXPECT_EQ(Last(kWmResetResult).message.text, "password.rule.violated");
    EXPECT_TRUE(Last(kWmResetResult).sent);

    ctx_.password = "Rita#2025new";
    ASSERT_EQ(SubmitPasswordReset(ctx_), 0u) << Last(kWmResetResult).message.text;
    EXPECT_EQ(Last(kWmResetResult).message.lparam, 2);
    std::vector<int> times;
    // Each forgotpassword request carries an attempt counter, the channel name and an encrypted
    // password. The refused submission counted as attempt 1, so the accepted one is attempt 2.
    for (const auto& r : sim_.RequestsTo("/api/mobile/v2/forgotpassword")) {
      json body = json::parse(r.body);
      times.push_back(body["resetTimes"]);
      EXPECT_EQ(body["verifiCodeType"], phone ? "phone" : "mailbox");
      EXPECT_TRUE(body.contains("encryptPassword"));
    }
    EXPECT_EQ(times, (std::vector<int>{1, 2}));  // the refusal raised the channel's counter
    // The old password now fails with 403 and the new one succeeds, which shows the reset reached
    // the account.
    EXPECT_EQ(SignIn("rita", "Rita#2024x"), 403u);
    EXPECT_EQ(SignIn("rita", "Rita#2025new"), 0u);
    ExpectNoViolations();
    // The new password, the quoted code and both middle tokens must not appear in the log. The
    // code is searched with its quotes so that only the JSON string counts, not a stray run of
    // digits.
    const std::string log = world_.LogText();
    for (const std::string& secret : {std::string("Rita#2025new"), std::string("\"246810\""),
                                      ctx_.phoneMiddleToken, ctx_.emailMiddleToken}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // Stopping the simulator lets the next pass start a fresh one, whose request history the
    // counts above rely on.
    sim_.Stop();
  }
}

TEST_F(PasswordTest, ResetModeOutcomes) {
  struct Case {
    const char* name;
    json reset;
    bool service;
    std::string user;
    uint32_t code;
    std::string text;
  } cases[] = {
      {"SMS only, no phone", {{"method", 1}, {"phone", ""}}, true, "rita", kResetNoPhone, ""},
      {"e-mail only, no mailbox",
       {{"method", 2}, {"mailbox", ""}},
       true,
       "rita",
       kResetNoMailbox,
       ""},
      {"SMS only with a phone", {{"method", 1}}, true, "rita", 0, ""},
      {"no way to reach the user",
       {{"phone", ""}, {"mailbox", ""}},
       true,
       "rita",
       kResetUnusableAnswer,
       ""},
      {"reset unavailable", {{"method", 3}}, true, "rita", kResetMethodUnavailable, ""},
      {"no reset service", json::object(), false, "rita", kResetNoService, ""},
      {"unknown user", json::object(), true, "nobody", 1108, "1108 The user does not exist"},
  };
  // For each case, the user's reset settings and the presence of a reset service are configured.
  // The test then checks that QueryResetMode's return value equals the wparam of the posted
  // message, and checks that message's text. Only the unknown-user case has text, built from the
  // server's code 1108 and its message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.reset, [&](json& s) { s["resetService"] = c.service; });
    ctx_.userName = c.user;
    EXPECT_EQ(QueryResetMode(ctx_), c.code);
    EXPECT_EQ(Last(kWmResetModeResult).message.wparam, c.code);
    EXPECT_EQ(Last(kWmResetModeResult).message.text, c.text);
    // Only the "SMS only with a phone" case succeeds, and there the phone channel must be the one
    // chosen.
    if (c.code == 0) {
      EXPECT_TRUE(CurrentResetChannels().usePhone);
    }
    sim_.Stop();
  }
}

class ChangePasswordTest : public PasswordTest {
 protected:
  // Signed in as alice, as the login window leaves the settings.
  void SignedIn(const std::function<void(json&)>& edit = nullptr) {
    Start(json::object(), edit);
    // AuthUrl and CustomerId are written as settings because the change-password calls receive
    // only the sink and the two passwords.
    SetSettingString("AuthUrl", sim_.HttpsUrl("/api/mobile/v2/auth"));
    SetSettingString("CustomerId", "10086");
    ASSERT_EQ(SignIn("alice", "Alice#2024"), 0u);
  }
};

// The three cases run in order against one account: a wrong old password, a rule violation, then a
// real change. Only the last one alters the password used afterwards.
TEST_F(ChangePasswordTest, FromThePageAndFromTheSettings) {
  SignedIn();
  struct Case {
    std::string old_password, new_password;
    uint32_t code;
    std::string text;
  } cases[] = {
      {"Wrong#2024", "Alice#2025x", 1109, "1109 The old password is incorrect"},
      {"Alice#2024", "alice", 406, "password.rule.violated"},
      {"Alice#2024", "Alice#2025x", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangePasswordFromPage({&sink_, c.old_password, c.new_password}), c.code);
    EXPECT_EQ(Last(kWmChangePassResult).message.wparam, c.code);
    EXPECT_EQ(Last(kWmChangePassResult).message.text, c.text);
  }
  // Signing in with the new password proves the page change took effect before the settings path
  // changes it again.
  EXPECT_EQ(SignIn("alice", "Alice#2025x"), 0u);
  EXPECT_EQ(ChangePasswordFromSettings({&sink_, "Alice#2025x", "Alice#2026y"}), 0u);
  EXPECT_EQ(Last(kWmSettingsPassResult).message.wparam, 0u);
  EXPECT_EQ(SignIn("alice", "Alice#2026y"), 0u);
  auto bodies = sim_.RequestsTo(kChangePasswordPath);
  // Four requests reach the simulator: the three page cases, the refused ones included, and the
  // settings change.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_TRUE(json::parse(bodies[0].body).contains("newEncryptPassword"));
  ExpectNoViolations();
  EXPECT_EQ(world_.LogText().find("Alice#2026y"), std::string::npos);

  // Without a session nothing is sent.
  SetSettingString("AuthToken", "");
  // With the token cleared, the page path returns kResultTokenMissing, and the settings path
  // returns its own kChangePassNoToken, which it also posts as a connect result. The request count
  // staying at four shows that nothing was sent.
  EXPECT_EQ(ChangePasswordFromPage({&sink_, "Alice#2026y", "Alice#2027z"}), kResultTokenMissing);
  EXPECT_EQ(ChangePasswordFromSettings({&sink_, "Alice#2026y", "Alice#2027z"}), kChangePassNoToken);
  EXPECT_EQ(Last(kWmConnectResult).message.wparam, kChangePassNoToken);
  EXPECT_EQ(sim_.RequestsTo(kChangePasswordPath).size(), 4u);
}

// A settings-page change refused with 401 tells the main window why, by the reason code.
TEST_F(ChangePasswordTest, SettingsRefusalReasons) {
  // Each case maps the server's invalidReasonCode to the result of the settings change; for
  // example, reason 5 gives 4 and reason 7 gives 3.
  struct Case {
    int reason;
    uint32_t result;
  } cases[] = {{1, 1}, {3, 2}, {5, 4}, {7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each pass signs in anew on a simulator whose change-password path answers 401 with the
    // case's reason, and stops that simulator at the end of the pass.
    SignedIn([&](json& s) {
      s["faults"][kChangePasswordPath] = {
          {"status", 401},
          {"body",
           json({{"code", 401}, {"message", "Refused"}, {"invalidReasonCode", c.reason}}).dump()}};
    });
    EXPECT_EQ(ChangePasswordFromSettings({&sink_, "Alice#2024", "Alice#2025x"}), c.result);
    EXPECT_EQ(Last(kWmSettingsPassResult).message.wparam, c.result);
    sim_.Stop();
  }
}

}  // namespace
}  // namespace veltrano
