// Second factors against zorvik-sim: binding an authenticator from the "otpauth://" text and
// signing in with the code it computes, recovery of a lost authenticator, and SMS codes.
#include "AuthSimFixture.h"
#include "ManualClock.h"
#include "TotpCodes.h"
#include "auth/BrowserRedirect.h"
#include "auth/LoginResult.h"
#include "auth/OtpBinding.h"
#include "auth/OtpRecovery.h"
#include "auth/OtpSecondFactor.h"
#include "auth/PhoneVerification.h"
#include "auth/ResendLock.h"
#include "auth/SignInRequests.h"
#include "engine/ResultCodes.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture with a manual clock as the platform clock, so the SMS polls' sleeps are recorded and the
// resend lock's minute can be advanced without waiting. Reset clears the cipher, the
// edited-credentials flag, the OTP token-login flag and the stored OTP values before and after
// each test, since all of them are module-wide.
class SecondFactorTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    platform::Platform p;
    p.clock = &clock_;
    clock_scope_ = std::make_unique<testing::ScopedPlatform>(p);
    Reset();
  }
  void TearDown() override {
    Reset();
    clock_scope_.reset();
    AuthSimTest::TearDown();
  }
  static void Reset() {
    ResetCredentialCipherForTesting();
    SetCredentialsEdited(false);
    SetOtpTokenLogin(0);
    SetOtpValues({});
  }

  // zorvik-sim with one more user of "acme" (10086).
  void Start(const json& user) {
    // Adds the given user to the first tenant's users.
    StartSim(sim_, Scenario([&](json& s) { s["tenants"][0]["users"].push_back(user); }));
  }
  uint32_t SignIn(const std::string& user, const std::string& password,
                  LoginPage page = LoginPage::PasswordPage) {
    ctx_.customerId = "10086";
    ctx_.customerIdText = "acme";
    ctx_.authUrl = sim_.HttpsUrl("/api/mobile/v2/auth");
    ctx_.userName = user;
    ctx_.password = password;
    ctx_.notifyWindow = &sink_;
    SetCredentialsEdited(true);  // typed in: a full sign-in even after a token was stored
    return PasswordSignIn(GetDeviceSerial(), ctx_, page);
  }
  // The code page's Verify.
  uint32_t Verify(const std::string& user, const std::string& password, const std::string& code,
                  LoginPage page = LoginPage::OtpCodePage) {
    // PrepareOtpSignIn readies ctx_ with the code, so the sign-in that follows submits the
    // password and code together, as the code page does.
    PrepareOtpSignIn(ctx_, code);
    return SignIn(user, password, page);
  }
  std::vector<testing::RecordedRequest> To(const std::string& path) const {
    return sim_.RequestsTo(path);
  }
  void ExpectNoViolations() const {
    for (auto& r : sim_.Requests()) EXPECT_EQ(r.violation, "") << r.path << " " << r.body;
  }
  void ExpectNotLogged(const std::vector<std::string>& secrets) {
    const std::string log = world_.LogText();
    for (const std::string& secret : secrets) {
      // Empty strings are skipped because find("") matches at 0 and would fail the check against
      // any log.
      if (!secret.empty()) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
      }
    }
  }

  testing::ManualClock clock_;
  testing::SimProcess sim_;
  EngineContext ctx_;

 private:
  std::unique_ptr<testing::ScopedPlatform> clock_scope_;
};

TEST_F(SecondFactorTest, BindFromTheOtpauthTextThenSignInWithTheComputedCode) {
  Start({{"name", "otto"}, {"password", "Otto#2024"}, {"signIn", {{"outcome", "otp_bind"}}}});
  ASSERT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  // The OTP-required answer carries a key and an account name for an unbound user, so the bind
  // page is chosen.
  ASSERT_EQ(PageForOtpRequired(CurrentOtpValues()), LoginPage::OtpBindPage);
  const OtpValues first = CurrentOtpValues();

  // What the authenticator app reads: the key travels in the QR text.
  const std::string uri = OtpAuthUri(first.accountName, first.otpKey, "acme");
  EXPECT_EQ(uri.rfind("otpauth://totp/otto?secret=", 0), 0u) << uri;
  // The issuer joins a fixed prefix with the tenant text passed in.
  EXPECT_EQ(FindQueryValue(uri, "issuer"), "Zorvik_acme");
  const std::string secret = FindQueryValue(uri, "secret");
  ASSERT_EQ(secret, first.otpKey);
  EXPECT_GT(EncodeQrSymbol(uri).size, 0);

  // WrongTotp yields a code that differs from the key's current one.
  const std::string wrong = testing::WrongTotp(secret);
  EXPECT_EQ(Verify("otto", "Otto#2024", wrong), 403u);
  EXPECT_EQ(ctx_.message, "1112 Incorrect one-time code");
  // The page keeps its middle token: the right code still completes the binding.
  const std::string code = testing::CurrentTotp(secret);
  ASSERT_EQ(Verify("otto", "Otto#2024", code), 0u) << ctx_.message;
  // A stored AuthToken and the recovery code in OtpRecover show that the binding completed.
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  EXPECT_EQ(GetSettingString("OtpRecover"), "7F91B30F63EB4F41");

  // Bound now: the next sign-in asks for the code only, and the same key's code serves.
  ASSERT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  EXPECT_EQ(PageForOtpRequired(CurrentOtpValues()), LoginPage::OtpCodeRecoverablePage);
  // Once the user is bound, no key is handed out again and the recoverable code page is chosen.
  EXPECT_TRUE(CurrentOtpValues().otpKey.empty());
  ASSERT_EQ(
      Verify("otto", "Otto#2024", testing::CurrentTotp(secret), LoginPage::OtpCodeRecoverablePage),
      0u)
      << ctx_.message;
  ExpectNoViolations();
  // Codes are searched with their quotes so that only JSON strings in the log count, not stray
  // runs of digits.
  ExpectNotLogged(
      {secret, "\"" + code + "\"", "\"" + wrong + "\"", first.otpMiddleToken, "7F91B30F63EB4F41"});
}

TEST_F(SecondFactorTest, RefusedCodes) {
  struct Case {
    const char* name;
    json sign_in;
    bool right_code;
    std::string message;
  } cases[] = {
      {"wrong code", {{"outcome", "otp"}}, false, "1112 Incorrect one-time code"},
      {"expired middle token",
       {{"outcome", "otp"}, {"expireMiddleToken", true}},
       true,
       "1025 The one-time code session has expired"},
  };
  // Both a wrong code and an expired middle token end in 403 with no token stored; only the
  // message tells them apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({{"name", "otto"}, {"password", "Otto#2024"}, {"signIn", c.sign_in}});
    ASSERT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
    const std::string key = "JBSWY3DPEHPK3PXP";  // the authenticator bound before the run
    const std::string code = c.right_code ? testing::CurrentTotp(key) : testing::WrongTotp(key);
    EXPECT_EQ(Verify("otto", "Otto#2024", code, LoginPage::OtpCodeRecoverablePage), 403u);
    EXPECT_EQ(ctx_.message, c.message);
    EXPECT_TRUE(GetSettingString("AuthToken").empty());
    // Stopped so that the next case starts a fresh simulator with its own sign-in settings.
    sim_.Stop();
  }
}

TEST_F(SecondFactorTest, RecoveryBindsANewKey) {
  Start({{"name", "otto"},
         {"password", "Otto#2024"},
         {"signIn", {{"outcome", "otp"}, {"recoverCode", "ABCDEF1234567890"}}}});
  ASSERT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  // The request takes the middle token from the OTP-required answer, and the first attempt uses a
  // recovery code the server refuses.
  OtpRecoveryRequest request{OtpRecoveryUrl(ctx_.authUrl), "10086",
                             CurrentOtpValues().otpMiddleToken, "0000000000000000", &sink_};
  EXPECT_EQ(RecoverOtpKey(request), 403u);
  auto refused = sink_.Entries().back();
  EXPECT_EQ(refused.message.id, kWmOtpRecoverResult);
  // The refusal is sent, not posted, with the server's code and message as text.
  EXPECT_TRUE(refused.sent);
  EXPECT_EQ(refused.message.text, "1114 Invalid recovery code");

  request.recoverCode = "ABCDEF1234567890";
  ASSERT_EQ(RecoverOtpKey(request), 0u);
  EXPECT_EQ(sink_.Entries().back().message.wparam, 0u);
  const OtpValues recovered = CurrentOtpValues();
  EXPECT_EQ(PageForOtpRequired(recovered), LoginPage::OtpBindPage);
  EXPECT_EQ(recovered.accountName, "otto");
  // Recovery hands back a new middle token and a key to bind, so the bind page follows.
  EXPECT_NE(recovered.otpMiddleToken, request.otpMiddleToken);
  auto sent = To("/api/mobile/v2/recoverOtpKey");
  ASSERT_EQ(sent.size(), 2u);
  // Here customerId travels as a JSON string.
  EXPECT_EQ(json::parse(sent.back().body)["customerId"], "10086");

  // Bound to the new key; the old authenticator's codes no longer serve.
  ASSERT_EQ(Verify("otto", "Otto#2024", testing::CurrentTotp(recovered.otpKey)), 0u)
      << ctx_.message;
  // Bound to the recovered key, the next sign-in asks for a code again, and the old key's code is
  // refused with 403.
  ASSERT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  EXPECT_EQ(Verify("otto", "Otto#2024", testing::CurrentTotp("JBSWY3DPEHPK3PXP"),
                   LoginPage::OtpCodeRecoverablePage),
            403u);
  ExpectNoViolations();
  ExpectNotLogged(
      {recovered.otpKey, recovered.otpMiddleToken, request.otpMiddleToken, "ABCDEF1234567890"});
}

// Adds the phone dialog's request and a separate window sink, so the dialog's messages stay apart
// from the sign-in sink.
class SmsCodeTest : public SecondFactorTest {
 protected:
  // Signs sam in up to the SMS step and fills the phone dialog's request.
  void StartSms(const json& sign_in) {
    json config = sign_in;
    config["outcome"] = "sms";
    Start({{"name", "sam"}, {"password", "Sam#20245"}, {"signIn", config}});
    // PasswordSignIn reports the SMS step as kResultNotSupported, and its last sink message
    // carries the masked phone number as text.
    ASSERT_EQ(SignIn("sam", "Sam#20245"), kResultNotSupported);
    request_.customerId = "10086";
    request_.userName = "sam";
    request_.password = "Sam#20245";
    request_.phoneNumber = sink_.Entries().back().message.text;
    // The middle token from the sign-in answer goes out in the middleToken header of the send
    // request.
    request_.smsMiddleToken = ctx_.phoneMiddleToken;
    request_.authUrl = ctx_.authUrl;
    request_.credentialsEdited = true;
    request_.window = &window_;
  }
  // wParams of one message in order.
  std::vector<uint64_t> Codes(uint32_t message) const {
    std::vector<uint64_t> out;
    for (const auto& e : window_.Entries()) {
      if (e.message.id == message) out.push_back(e.message.wparam);
    }
    return out;
  }

  PhoneAuthRequest request_;
  testing::RecordingSink window_;
};

TEST_F(SmsCodeTest, SendWithTheResendLockThenSignInWithTheCode) {
  // Two 427 answers and then 0 produce three smsStatus polls with a 1500 ms sleep between them,
  // and the dialog sees kSmsSendStarted followed by 0.
  StartSms({{"smsCode", "135790"}, {"smsDelivery", {427, 427, 0}}});
  EXPECT_EQ(request_.phoneNumber, "138****0000");
  ResendLock lock;
  ASSERT_TRUE(lock.TryStart());
  EXPECT_EQ(SendSmsCode(request_), 0u);
  EXPECT_EQ(Codes(kWmSmsSendResult), (std::vector<uint64_t>{kSmsSendStarted, 0}));
  EXPECT_EQ(clock_.Sleeps(), (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
  EXPECT_EQ(To("/api/mobile/smsStatus").size(), 3u);
  auto send = To("/api/mobile/v2/verification/send");
  ASSERT_EQ(send.size(), 1u);
  EXPECT_EQ(send[0].Header("middleToken"), request_.smsMiddleToken);
  EXPECT_TRUE(json::parse(send[0].body).contains("encryptAccountName"));

  // Within the minute the button stays locked; the polls' three seconds count.
  EXPECT_FALSE(lock.TryStart());
  // The two sleeps of 1.5 s took 3 s of the 60 s lock, leaving 57; advancing the manual clock by
  // exactly that unlocks the button.
  EXPECT_EQ(lock.SecondsLeft(), 57);
  clock_.Advance(57s);
  ASSERT_TRUE(lock.TryStart());
  EXPECT_EQ(SendSmsCode(request_), 0u);

  request_.code = "135791";
  // The wrong code is refused with 403 and a message. SmsVerifyFailureForgetsToken returning false
  // lets the same request be retried with the right code.
  EXPECT_EQ(VerifySmsSignIn(request_), 403u);
  auto wrong = window_.Entries().back();
  EXPECT_EQ(wrong.message.id, kWmSmsVerifyResult);
  EXPECT_EQ(wrong.message.text, "1111 Incorrect verification code");
  EXPECT_FALSE(SmsVerifyFailureForgetsToken(wrong.message.wparam, wrong.message.lparam));

  request_.code = "135790";
  EXPECT_EQ(VerifySmsSignIn(request_), 0u);
  EXPECT_EQ(Codes(kWmSmsVerifyResult), (std::vector<uint64_t>{403, 0}));
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  // The final auth request carries the code in verification, an encrypted password and support2FA
  // set to true.
  json body = json::parse(To("/api/mobile/v2/auth").back().body);
  EXPECT_EQ(body["verification"], "135790");
  EXPECT_TRUE(body.contains("encryptPassword"));
  EXPECT_EQ(body["support2FA"], true);
  ExpectNoViolations();
  ExpectNotLogged({"\"135790\"", "\"135791\"", request_.smsMiddleToken});
}

TEST_F(SmsCodeTest, DeliveryOutcomesReachTheDialog) {
  struct Case {
    const char* name;
    json sign_in;
    int sends;
    std::vector<uint64_t> codes;  // the last send's reports
    size_t polls;
    std::string text;
  } cases[] = {
      {"delivery refused", {{"smsDelivery", {427, 423}}}, 1, {kSmsSendStarted, 423}, 2, ""},
      {"still pending after every poll",
       {{"smsDelivery", {427}}},
       1,
       {kSmsSendStarted, kSmsDeliveryPending},
       10,
       ""},
      {"rate limit",
       {{"smsSendLimit", 1}},
       2,
       {kSmsSendStarted, 429},
       1,
       "429 Too many verification codes requested, try again later"},
  };
  // Each case begins a fresh sign-in. The window is cleared before every send, so only the last
  // send's reports remain. A refusing status ends polling after two polls. With a list of only
  // 427, every poll stays pending and the dialog gets kSmsDeliveryPending after ten polls. With
  // smsSendLimit 1, the second send gets 429 and its text, and only the first send's single poll
  // is made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.Clear();
    StartSms(c.sign_in);
    for (int i = 0; i < c.sends; ++i) {
      window_.Clear();
      SendSmsCode(request_);
    }
    EXPECT_EQ(Codes(kWmSmsSendResult), c.codes);
    EXPECT_EQ(To("/api/mobile/smsStatus").size(), c.polls);
    EXPECT_EQ(window_.Entries().back().message.text, c.text);
    // Stopped so that the next case's StartSms starts a fresh simulator whose poll count begins at
    // zero.
    sim_.Stop();
  }
}

}  // namespace
}  // namespace veltrano
