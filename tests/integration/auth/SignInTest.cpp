/*
 * Integration tests run password sign-in (PasswordSignIn, and HandleLoginResult directly) against
 * a simulated authorization server that each test starts. They check the recorded request headers
 * and bodies, the returned result code, ctx.message, the notification given to the window sink,
 * the stored settings, and that no secret reaches the log. SetUp installs a FakeClock through a
 * ScopedPlatform, so asynchronous-approval polling records its sleeps instead of waiting.
 * Process-wide sign-in state is reset before and after each test, because several tests expect it
 * to start empty. The fixture helpers fill the shared EngineContext, start the simulator with
 * extra users or faulted endpoints, and filter the recorded requests by path.
 */
#include <chrono>
#include <mutex>

#include "AuthSimFixture.h"
#include "TotpCodes.h"
#include "auth/ErrorResources.h"
#include "auth/LoginResult.h"
#include "auth/PasswordRules.h"
#include "auth/SignInRequests.h"
#include "engine/ResultCodes.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"

namespace veltrano {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time that moves only when someone sleeps, so poll waits cost nothing.
class FakeClock : public platform::Clock {
 public:
  // Returns the wall time taken at construction plus all slept time, so the clock advances only
  // through SleepFor.
  std::chrono::system_clock::time_point Now() override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  // Starts from the steady epoch, so a reading is exactly the total slept time and two readings
  // differ only by the sleeps between them.
  std::chrono::steady_clock::time_point Steady() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point() + elapsed_;
  }
  // Returns at once: it records the requested duration and advances elapsed_ by it. The poll tests
  // compare the recorded list with the sleeps they expect. Every member takes mutex_, so the
  // elapsed value and the list are always updated together.
  void SleepFor(milliseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    elapsed_ += duration;
  }
  // Returns a copy taken under the lock, so the caller compares a stable snapshot.
  std::vector<milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  // Taken once; only elapsed_ changes afterwards.
  std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  milliseconds elapsed_{0};
  std::vector<milliseconds> sleeps_;
};

// The fixture's sim_, clock_, ctx_ and sink_ live for one test, so consecutive SignIn calls within
// a test share the context and the simulator state, such as issued tokens and OTP bindings.
class SignInTest : public testing::AuthSimTest {
 protected:
  // The base SetUp runs first. The platform then gets a raw pointer to clock_, which outlives
  // clock_scope_ because both are fixture members and the scope is released in TearDown.
  void SetUp() override {
    AuthSimTest::SetUp();
    platform::Platform p;
    p.clock = &clock_;
    clock_scope_ = std::make_unique<testing::ScopedPlatform>(p);
    ResetProcessState();
  }
  // Reverses SetUp: state is cleared while the fake clock is still installed, then the clock scope
  // is dropped before the base teardown.
  void TearDown() override {
    ResetProcessState();
    clock_scope_.reset();
    AuthSimTest::TearDown();
  }
  // Clears every process-wide value the sign-in code reads or writes: cipher, error tables, OTP
  // values and the edited, OTP-token, SSO, privacy and reset flags. It is static so it can also
  // run between the cases of a single test.
  static void ResetProcessState() {
    ResetCredentialCipherForTesting();
    ResetErrorResourcesForTesting();
    SetCredentialsEdited(false);
    SetOtpTokenLogin(0);
    SetSsoIdentityProvider("");
    SetPrivacyAgreedNow(false);
    SetOtpValues({});
    SetResetRequired(false);
  }

  // Starts the simulator with extra users of the tenant "acme" (10086) and other edits.
  void Start(const json& users = json::array(), const std::function<void(json&)>& edit = nullptr) {
    // Each user is appended to the first tenant's user list before edit runs, so an edit can still
    // change or replace those users.
    StartSim(sim_, Scenario([&](json& s) {
               for (const json& user : users) s["tenants"][0]["users"].push_back(user);
               if (edit) edit(s);
             }));
  }
  // A stubbed answer of the sign-in endpoint.
  void StartWithAnswer(int status, const std::string& body) {
    // The faults entry keyed by the sign-in path makes the simulator answer that endpoint with the
    // given status and body instead of handling it.
    Start(json::array(), [&](json& s) {
      s["faults"]["/api/mobile/v2/auth"] = {{"status", status}, {"body", body}};
    });
  }

  // Only the customer, URL, credentials and sink are overwritten. The other ctx_ fields
  // (authToken, autoLogin, OTP fields) carry over between calls, which lets a test follow a first
  // sign-in with a token or code-page sign-in.
  uint32_t SignIn(const std::string& user, const std::string& password,
                  LoginPage page = LoginPage::PasswordPage) {
    ctx_.customerId = "10086";
    ctx_.authUrl = sim_.HttpsUrl("/api/mobile/v2/auth");
    ctx_.userName = user;
    ctx_.password = password;
    ctx_.notifyWindow = &sink_;
    return PasswordSignIn(GetDeviceSerial(), ctx_, page);
  }

  // Uses an exact path match, so poll requests to ".../auth/result/..." and public-key fetches are
  // excluded.
  std::vector<testing::RecordedRequest> SignInRequests() {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : sim_.Requests()) {
      if (r.path == "/api/mobile/v2/auth") out.push_back(r);
    }
    return out;
  }
  size_t CountPath(const std::string& prefix) {
    size_t n = 0;
    // rfind with position 0 only tests for the prefix; the bool adds 0 or 1 to the count.
    for (auto& r : sim_.Requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }
  // The one message the window got.
  testing::RecordingSink::Entry OnlyMessage() {
    auto entries = sink_.Entries();
    // A wrong count records a failure but still returns the last entry, or an empty Entry when
    // none exists, so the test's later expectations still run.
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? testing::RecordingSink::Entry() : entries.back();
  }
  void ExpectNoViolations() {
    // The simulator fills violation when a request breaks what it checks; the path and body go
    // into the failure text.
    for (auto& r : sim_.Requests()) EXPECT_EQ(r.violation, "") << r.path << " " << r.body;
  }

  testing::SimProcess sim_;
  FakeClock clock_;
  EngineContext ctx_;

 private:
  // Held by pointer so TearDown can release it before the base class tears down.
  std::unique_ptr<testing::ScopedPlatform> clock_scope_;
};

TEST_F(SignInTest, PasswordSignInStoresTheSessionAndLogsNoSecret) {
  // The quote, backslash and slash in the password test JSON escaping. Sign-in only succeeds if
  // the simulator recovers the exact text from the encrypted field.
  Start({{{"name", "dora"},
          {"password", "Dora\"pass\\word/1"},
          {"signIn",
           {{"processList", "chrome.exe&&vpn.exe"},
            {"osList", {{{"version", "win10"}, {"edition", "Professional"}, {"arch", "x64"}}}},
            {"allowChangePass", false}}}}});
  ASSERT_EQ(SignIn("dora", "Dora\"pass\\word/1"), 0u) << ctx_.message;

  auto message = OnlyMessage();
  EXPECT_EQ(message.message.id, kWmSignInResult);
  EXPECT_EQ(message.message.wparam, 0u);
  // A successful result reaches the window with sent false, unlike the orchestrator-text failures
  // in AnswersAndFailuresMapToOneResult.
  EXPECT_FALSE(message.sent);
  EXPECT_EQ(ctx_.resultCode, 0u);
  ASSERT_FALSE(ctx_.authToken.empty());
  EXPECT_EQ(GetSettingString("AuthToken"), ctx_.authToken);
  EXPECT_EQ(GetSettingString("ProcessList"), "chrome.exe&&vpn.exe");
  EXPECT_EQ(GetSettingString("OsList"),
            R"([{"arch":"x64","edition":"Professional","version":"win10"}])");
  // The defaults 1 and 7 differ from 0, so reading 0 shows that sign-in wrote each setting and the
  // value is not the default.
  EXPECT_EQ(GetSettingInt("ShowChangePass", 1), 0u);
  EXPECT_EQ(GetSettingInt("EnableOuterAuth2", 7), 0u);
  EXPECT_EQ(CurrentOtpValues().accountName, "dora");
  EXPECT_EQ(ctx_.password, "Dora\"pass\\word/1");  // the clear text is back in the context

  auto requests = SignInRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(r.Header("type"), "windows");
  EXPECT_EQ(r.Header("customerId"), "10086");
  // A first password sign-in carries no token header.
  EXPECT_FALSE(r.HasHeader("X-FH-AUTH-HEADER"));
  json body = json::parse(r.body);
  // With rsaType 1 the credentials travel only in encryptPassword, and automaticLogin is absent
  // when autoLogin was not set.
  EXPECT_EQ(body["rsaType"], 1);
  EXPECT_FALSE(body.contains("password"));
  EXPECT_FALSE(body.contains("automaticLogin"));
  EXPECT_EQ(body["otpLogin"], false);
  ExpectNoViolations();  // the simulator decrypted the credentials and checked the body

  const std::string log = world_.LogText();
  // Both the clear password and its JSON-escaped form are searched. For the ciphertext,
  // substr(PublicKeyText().size() + 1) drops a prefix as long as the public key text plus one more
  // character and keeps the rest of encryptPassword.
  for (const std::string& secret :
       {std::string("Dora\"pass\\word/1"), std::string("Dora\\\"pass\\\\word\\/1"), ctx_.authToken,
        body["encryptPassword"].get<std::string>().substr(PublicKeyText().size() + 1)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The log keeps these field names with the value masked as "***", rather than leaving the fields
  // out.
  EXPECT_NE(log.find("\"encryptPassword\":\"***\""), std::string::npos);
  EXPECT_NE(log.find("\"X-FH-AUTH-HEADER\":\"***\""), std::string::npos);
}

TEST_F(SignInTest, PlainFieldsWhenTheKeyCannotEncrypt) {
  // The public-key endpoint is faulted to return a key the client cannot encrypt with, so the
  // request falls back to plain fields.
  Start(json::array(), [](json& s) {
    s["faults"]["/s/mobile/pubkey/obtain"] = {
        {"body", R"({"code":0,"key":"bm90IGEga2V5","rsaType":[0,1]})"}};
  });
  ASSERT_EQ(SignIn("bob", "bob\"quote/slash"), 0u) << ctx_.message;
  auto requests = SignInRequests();
  ASSERT_EQ(requests.size(), 1u);
  // Shows the field order, the quote escaped as \" and the slash as \/, and customerId written as
  // a bare number.
  EXPECT_NE(requests[0].body.find(
                R"({"password":"bob\"quote\/slash","customerId":10086,"accountName":"bob", )"),
            std::string::npos);
  EXPECT_EQ(requests[0].body.find("rsaType"), std::string::npos);
  // No part of the password appears in the log.
  EXPECT_EQ(world_.LogText().find("quote"), std::string::npos);
}

// Over plain http the same fallback would put the password on the wire in clear text.
TEST_F(SignInTest, PlainFieldsAreRefusedOverHttp) {
  // The same unusable key as above, but the sign-in URL is plain http.
  Start(json::array(), [](json& s) {
    s["faults"]["/s/mobile/pubkey/obtain"] = {
        {"body", R"({"code":0,"key":"bm90IGEga2V5","rsaType":[0,1]})"}};
  });
  ctx_.authUrl = sim_.HttpUrl("/api/mobile/v2/auth");
  ctx_.customerId = "10086";
  ctx_.userName = "bob";
  ctx_.password = "bob\"quote/slash";
  ctx_.notifyWindow = &sink_;
  EXPECT_EQ(PasswordSignIn(GetDeviceSerial(), ctx_, LoginPage::PasswordPage),
            kResultPlainPasswordRefused);
  EXPECT_EQ(ctx_.message, kMsgPlainPasswordRefused);
  EXPECT_EQ(OnlyMessage().message.wparam, kResultPlainPasswordRefused);
  // The refusal comes before any sign-in request. The loop below also checks the public-key fetch
  // and any other request for the password.
  EXPECT_TRUE(SignInRequests().empty());
  for (const auto& r : sim_.Requests()) EXPECT_EQ(r.body.find("quote"), std::string::npos);
}

TEST_F(SignInTest, SavedTokenSignsInWithoutPassword) {
  Start();
  ASSERT_EQ(SignIn("alice", "Alice#2024"), 0u);
  const std::string first_token = ctx_.authToken;
  // OtpToken 1 is what turns on otpLogin in the token request, as checked below.
  SetSettingInt("OtpToken", 1);
  ctx_.autoLogin = true;

  // Automatic sign-in: the password is not known, the token stands in for it.
  ASSERT_EQ(SignIn("alice", ""), 0u) << ctx_.message;
  auto requests = SignInRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The header carries the token of the first sign-in, and the body carries no password field of
  // either kind.
  EXPECT_EQ(requests[1].Header("X-FH-AUTH-HEADER"), first_token);
  json body = json::parse(requests[1].body);
  EXPECT_FALSE(body.contains("encryptPassword"));
  EXPECT_FALSE(body.contains("password"));
  EXPECT_EQ(body["otpLogin"], true);  // from setting "OtpToken"
  // 23 is the length of the expected tail, so automaticLogin must be the last field.
  EXPECT_EQ(requests[1].body.substr(requests[1].body.size() - 23), R"(,"automaticLogin":true})");
  // Each successful sign-in replaces ctx_.authToken with a newly issued token.
  EXPECT_NE(ctx_.authToken, first_token);

  // Edited credentials need the password again, even with a token.
  SetCredentialsEdited(true);
  ASSERT_EQ(SignIn("alice", "Alice#2024"), 0u) << ctx_.message;
  requests = SignInRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[2].HasHeader("X-FH-AUTH-HEADER"));
  body = json::parse(requests[2].body);
  EXPECT_TRUE(body.contains("encryptPassword"));
  EXPECT_EQ(body["otpLogin"], false);
  EXPECT_EQ(body["automaticLogin"], true);

  // A token the orchestrator does not know.
  SetCredentialsEdited(false);
  // autoLogin is still set from above, so this is a token sign-in with an unknown token. The
  // orchestrator's code and text become the message.
  ctx_.authToken = "forged-token";
  EXPECT_EQ(SignIn("alice", ""), 401u);
  EXPECT_EQ(ctx_.message, "401 The token is invalid");
  ExpectNoViolations();
}

// "agreeToPrivacy" says whether the policy was accepted in this run; an acceptance stored at an
// earlier start does not count.
TEST_F(SignInTest, PrivacyConsentOfThisRunIsWhatTheBodiesSay) {
  Start();
  // The stored acceptance is set, yet the first two bodies below still say false. Only
  // SetPrivacyAgreedNow(true) turns the later two to true, for both the token request and the
  // password request. The trace gives false, false, true, true.
  SetSettingInt("AgreePrivacyPolicy", 1);
  ASSERT_EQ(SignIn("alice", "Alice#2024"), 0u) << ctx_.message;
  ASSERT_EQ(SignIn("alice", ""), 0u) << ctx_.message;  // token re-sign-in
  SetPrivacyAgreedNow(true);
  ASSERT_EQ(SignIn("alice", ""), 0u) << ctx_.message;
  SetCredentialsEdited(true);
  ASSERT_EQ(SignIn("alice", "Alice#2024"), 0u) << ctx_.message;
  std::vector<bool> agreed;
  for (const auto& r : SignInRequests()) agreed.push_back(json::parse(r.body)["agreeToPrivacy"]);
  EXPECT_EQ(agreed, (std::vector<bool>{false, false, true, true}));
  ExpectNoViolations();
}

TEST_F(SignInTest, OneTimeCodeIsAskedForThenSent) {
  // The "otp_bind" outcome makes the simulator ask for a one-time code after the password is
  // accepted.
  Start({{{"name", "otto"}, {"password", "Otto#2024"}, {"signIn", {{"outcome", "otp_bind"}}}}});
  EXPECT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  auto message = OnlyMessage();
  EXPECT_EQ(message.message.id, kWmOtpRequired);
  EXPECT_EQ(ctx_.message, kMsgOtpRequired);
  // No token is stored while the second factor is pending.
  EXPECT_TRUE(GetSettingString("AuthToken").empty());
  const OtpValues otp = CurrentOtpValues();
  EXPECT_EQ(otp.otpKey.size(), 32u);  // a fresh key for each binding
  ASSERT_FALSE(otp.otpMiddleToken.empty());
  // Kept process-wide only: the context's middle token would turn the next first-factor
  // sign-in into a one-time-code sign-in.
  EXPECT_TRUE(ctx_.otpMiddleToken.empty());
  // The pending binding is also marked process-wide.
  EXPECT_EQ(OtpTokenLogin(), 1u);

  // A wrong code is refused with the orchestrator's text and forgets the middle token. The code
  // page hands the middle token in with the code.
  const std::string wrong = testing::WrongTotp(otp.otpKey);
  ctx_.otpMiddleToken = otp.otpMiddleToken;
  ctx_.otpCode = wrong;
  EXPECT_EQ(SignIn("otto", "Otto#2024", LoginPage::OtpCodePage), 403u);
  EXPECT_EQ(ctx_.message, "1112 Incorrect one-time code");
  EXPECT_TRUE(ctx_.otpMiddleToken.empty());
  // The failure text is delivered with the sent flag.
  EXPECT_TRUE(sink_.Entries().back().sent);

  // First factor again, then the right code on the code page.
  EXPECT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  // Because the failed attempt cleared ctx_.otpMiddleToken, this first-factor body carries no
  // middle token.
  auto first_factor = json::parse(SignInRequests().back().body);
  EXPECT_FALSE(first_factor.contains("otpMiddleToken"));
  const std::string key = CurrentOtpValues().otpKey;
  const std::string code = testing::CurrentTotp(key);
  ctx_.otpMiddleToken = CurrentOtpValues().otpMiddleToken;
  ctx_.otpCode = code;
  // The middle token and code are read from process-wide values and context just before the
  // code-page call.
  ASSERT_EQ(SignIn("otto", "Otto#2024", LoginPage::OtpCodePage), 0u) << ctx_.message;
  auto requests = SignInRequests();
  json body = json::parse(requests.back().body);
  EXPECT_EQ(body["supportOtpCode"], code);
  EXPECT_EQ(body["otpMiddleToken"], CurrentOtpValues().otpMiddleToken);
  EXPECT_EQ(body["otpLogin"], true);
  // The recovery code from the successful answer is stored both as a setting and in the
  // process-wide OTP values. After success the context's code and middle token are cleared.
  EXPECT_EQ(GetSettingString("OtpRecover"), "7F3A9C2155D0B4E1");
  EXPECT_EQ(CurrentOtpValues().otpRecoverCode, "7F3A9C2155D0B4E1");
  EXPECT_TRUE(ctx_.otpMiddleToken.empty());
  EXPECT_TRUE(ctx_.otpCode.empty());
  ExpectNoViolations();

  const std::string log = world_.LogText();
  for (const std::string& secret :
       {"\"" + code + "\"", "\"" + wrong + "\"", key, otp.otpKey, std::string("7F3A9C2155D0B4E1"),
        CurrentOtpValues().otpMiddleToken, ctx_.authToken}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// The code page's middle token goes out even with an empty code; the orchestrator judges it.
TEST_F(SignInTest, MiddleTokenIsSentEvenWithAnEmptyCode) {
  // Same binding as above, then the code page is called with an empty code.
  Start({{{"name", "otto"}, {"password", "Otto#2024"}, {"signIn", {{"outcome", "otp_bind"}}}}});
  ASSERT_EQ(SignIn("otto", "Otto#2024"), kResultOtpRequired);
  ctx_.otpMiddleToken = CurrentOtpValues().otpMiddleToken;
  ctx_.otpCode.clear();
  // The simulator refuses the empty code, and the body still shows the empty supportOtpCode next
  // to the current middle token.
  EXPECT_NE(SignIn("otto", "Otto#2024", LoginPage::OtpCodePage), 0u);
  json body = json::parse(SignInRequests().back().body);
  EXPECT_EQ(body["supportOtpCode"], "");
  EXPECT_EQ(body["otpMiddleToken"], CurrentOtpValues().otpMiddleToken);
  EXPECT_TRUE(ctx_.otpMiddleToken.empty());
}

TEST_F(SignInTest, SmsVerificationIsHandedToTheWindow) {
  // The "sms" outcome sends a masked phone number with the verification request.
  Start({{{"name", "sam"},
          {"password", "Sam#20245"},
          {"signIn", {{"outcome", "sms"}, {"phoneNumber", "139****1234"}}}}});
  // Result 50 with "Not supported" ends the attempt. The phone middle token stays in the context,
  // and the window is sent the masked number as text.
  EXPECT_EQ(SignIn("sam", "Sam#20245"), 50u);
  EXPECT_EQ(ctx_.message, "Not supported");
  EXPECT_FALSE(ctx_.phoneMiddleToken.empty());
  auto message = OnlyMessage();
  EXPECT_EQ(message.message.id, kWmPhoneVerification);
  EXPECT_TRUE(message.sent);
  EXPECT_EQ(message.message.text, "139****1234");
  EXPECT_EQ(world_.LogText().find(ctx_.phoneMiddleToken), std::string::npos);
}

TEST_F(SignInTest, AsynchronousApprovalIsPolledThenSignedIn) {
  // Approval comes on the third poll, with a 4-second interval and at most 5 polls. There is a
  // sleep after each unfinished poll, so polls 1 and 2 give two 4-second sleeps and poll 3
  // succeeds. The client then signs in again.
  Start({{{"name", "ann"},
          {"password", "Ann#20245"},
          {"signIn",
           {{"outcome", "async"},
            {"pollsUntilApproved", 3},
            {"pollInterval", 4},
            {"pollTimes", 5}}}}});
  ASSERT_EQ(SignIn("ann", "Ann#20245"), 0u) << ctx_.message;
  EXPECT_EQ(OnlyMessage().message.wparam, 0u);
  EXPECT_EQ(clock_.sleeps(), (std::vector<milliseconds>{seconds(4), seconds(4)}));

  auto all = sim_.Requests();
  std::vector<std::string> paths;
  for (auto& r : all) {
    // 26 is the length of "/api/mobile/v2/auth/result", so the poll ID suffix is cut off while the
    // shorter sign-in path stays whole. Public-key fetches are dropped.
    if (r.path != "/s/mobile/pubkey/obtain") paths.push_back(r.path.substr(0, 26));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/mobile/v2/auth", "/api/mobile/v2/auth/result",
                                             "/api/mobile/v2/auth/result",
                                             "/api/mobile/v2/auth/result", "/api/mobile/v2/auth"}));
  auto requests = SignInRequests();
  ASSERT_EQ(requests.size(), 2u);
  // Only the repeated sign-in carries the poll ID, and its ID is 16 characters long.
  EXPECT_FALSE(json::parse(requests[0].body).contains("requestIdForPoll"));
  std::string poll_id = json::parse(requests[1].body)["requestIdForPoll"];
  EXPECT_EQ(poll_id.size(), 16u);
  // The exact text fixes requestIdForPoll as directly followed by support2FA, after a comma and a
  // space.
  EXPECT_NE(requests[1].body.find(R"("requestIdForPoll":")" + poll_id + R"(", "support2FA")"),
            std::string::npos);
  ExpectNoViolations();
}

TEST_F(SignInTest, PollingEndsAfterItsAttemptsWithinBounds) {
  // Each case gives the server's interval and attempt count and the sleeps the client should make.
  // There is one poll per sleep, because approval never comes and every poll is followed by a
  // sleep.
  struct Case {
    const char* name;
    int interval, times;
    std::vector<milliseconds> sleeps;
  } cases[] = {
      {"as asked", 2, 3, {seconds(2), seconds(2), seconds(2)}},
      {"no attempts", 5, 0, {}},
      {"no interval", 0, 2, {seconds(1), seconds(1)}},
      {"hours of polling", 3600, 100, std::vector<milliseconds>(5, seconds(60))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulator, sink, clock and platform scope are created per case, so no sleeps, requests
    // or messages carry over. The inner scope replaces the fixture's clock for this case.
    testing::SimProcess sim;
    StartSim(sim, Scenario([&](json& s) {
               // A pollsUntilApproved of -1 makes the simulator never approve within these runs,
               // since every case expects the timeout.
               s["tenants"][0]["users"].push_back({{"name", "ann"},
                                                   {"password", "Ann#20245"},
                                                   {"signIn",
                                                    {{"outcome", "async"},
                                                     {"pollsUntilApproved", -1},
                                                     {"pollInterval", c.interval},
                                                     {"pollTimes", c.times}}}});
             }));
    testing::RecordingSink sink;
    FakeClock clock;
    platform::Platform p;
    p.clock = &clock;
    testing::ScopedPlatform scope(p);
    EngineContext ctx;
    ctx.customerId = "10086";
    ctx.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
    ctx.userName = "ann";
    ctx.password = "Ann#20245";
    ctx.notifyWindow = &sink;
    EXPECT_EQ(PasswordSignIn(GetDeviceSerial(), ctx, LoginPage::PasswordPage),
              kResultAsyncAuthTimeout);
    EXPECT_EQ(ctx.message, "2039 Asynchronous authentication timed out, please try again");
    // The traces are "as asked" 2 s x 3, "no attempts" no polls and no sleeps, "no interval" 0
    // raised to 1 s x 2, and "hours of polling" 3600 s capped at 60 s with 100 attempts capped at
    // 5.
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    size_t polls = 0;
    for (auto& r : sim.Requests()) polls += r.path.rfind("/api/mobile/v2/auth/result/", 0) == 0;
    EXPECT_EQ(polls, c.sleeps.size());
    auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.wparam, kResultAsyncAuthTimeout);
  }
}

TEST_F(SignInTest, PollUrlOnAnotherHostIsRefused) {
  // Same server and port, reachable under the name "localhost": only the host differs.
  Start(
      {{{"name", "ann"},
        {"password", "Ann#20245"},
        {"signIn",
         {{"outcome", "async"}, {"pollUrl", "{self_localhost}/api/mobile/v2/auth/result/{id}"}}}}});
  EXPECT_EQ(SignIn("ann", "Ann#20245"), kResultAuthResultUnparsable);
  EXPECT_EQ(ctx_.message, "2014 Unable to parse the authorization result");
  EXPECT_EQ(OnlyMessage().message.wparam, kResultAuthResultUnparsable);
  EXPECT_EQ(CountPath("/api/mobile/v2/auth/result"), 0u);
}

TEST_F(SignInTest, AServerThatNeverFinishesIsGivenUp) {
  Start({{{"name", "ann"},
          {"password", "Ann#20245"},
          {"signIn", {{"outcome", "async"}, {"pollAgain", true}, {"pollsUntilApproved", 1}}}}});
  EXPECT_EQ(SignIn("ann", "Ann#20245"), kResultAsyncAuthTimeout);
  EXPECT_EQ(SignInRequests().size(), static_cast<size_t>(kMaxSignInCycles));
  EXPECT_EQ(OnlyMessage().message.wparam, kResultAsyncAuthTimeout);
}

TEST_F(SignInTest, AnswersAndFailuresMapToOneResult) {
  // Each case stubs the sign-in answer and gives the expected result, message and notification.
  // The result is the HTTP status except when the answer cannot be used, which gives 501.
  // Orchestrator text is used for 401 and 403 but not for 400 or 500. A 401 with invalidReasonCode
  // 1, 3 or 5, or 9 with mobileBindDevice false, maps to a fixed name.
  struct Case {
    const char* name;
    int status;
    std::string body;  // empty: the connection is closed without an answer
    uint32_t code;
    std::string message;
    bool sent;
    uint64_t wparam = 0;  // what the window is told; 0: the code
  } cases[] = {
      {"nothing usable", 200, R"({"code":0,"accountName":"alice"})", 501,
       "2014 Unable to parse the authorization result", false},
      {"token and second factor: signed in", 200,
       R"({"code":0,"X-FH-AUTH-HEADER":"tok-9f8e7d6c","otpMiddleToken":"m"})", 0, "", false},
      {"poll ID without a URL", 200, R"({"code":0,"requestIdForPoll":"r1"})", 501,
       "2014 Unable to parse the authorization result", false},
      {"400 text is ignored", 400, R"({"code":1108,"message":"Wrong password"})", 400,
       "2009 Unknown error code(400)", false},
      {"orchestrator text", 403, R"({"code":1108,"message":"Wrong password"})", 403,
       "1108 Wrong password", true},
      {"no message", 500, R"({"code":500})", 500, "2009 Unknown error code(500)", false},
      {"401 change password", 401, R"({"code":401,"message":"x","invalidReasonCode":1})", 401,
       "401 ChangePass", true},
      {"401 kicked off", 401, R"({"code":401,"message":"x","invalidReasonCode":3})", 401,
       "401 OrchKickOff", true},
      {"401 directory changed", 401, R"({"code":401,"message":"x","invalidReasonCode":5})", 401,
       "401 LdapConfigChange", true},
      {"401 device binding", 401,
       R"({"code":401,"message":"x","invalidReasonCode":9,"mobileBindDevice":false,"accountName":"a\/b"})",
       401, "401 BindDevice", true},
      {"401 other", 401, R"({"code":401,"message":"Session expired","invalidReasonCode":9})", 401,
       "401 Session expired", true},
      // The result stays the status; the window learns that the version is too low.
      {"client too old", 403, R"({"code":3001,"message":"Client too old"})", 403,
       "3001 Client too old", true, kResultVersionTooLow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimProcess sim;
    StartSim(sim, Scenario([&](json& s) {
               s["faults"]["/api/mobile/v2/auth"] = {{"status", c.status}, {"body", c.body}};
             }));
    // Code 3001 is listed as "version too low" for every case, so only the last case, whose answer
    // carries 3001, reports kResultVersionTooLow to the window while still returning 403.
    ErrorResourceTables tables;
    tables.version_too_low = {3001};
    SetErrorResourceTables(tables);
    // Cleared per case so the account-name check below sees only the device-binding case's value.
    SetOtpValues({});
    testing::RecordingSink sink;
    EngineContext ctx;
    ctx.customerId = "10086";
    ctx.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
    ctx.userName = "alice";
    ctx.password = "Alice#2024";
    ctx.notifyWindow = &sink;
    EXPECT_EQ(PasswordSignIn(GetDeviceSerial(), ctx, LoginPage::PasswordPage), c.code);
    EXPECT_EQ(ctx.message, c.message);
    auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.id, kWmSignInResult);
    EXPECT_EQ(entries[0].message.wparam, c.wparam != 0 ? c.wparam : c.code);
    EXPECT_EQ(entries[0].sent, c.sent);
    if (c.sent) {
      EXPECT_EQ(entries[0].message.text, c.message);
    }
    if (std::string(c.name) == "401 device binding") {
      // The JSON escape \/ in the answer's accountName is decoded to a plain slash.
      EXPECT_EQ(CurrentOtpValues().accountName, "a/b");
    }
  }
  EXPECT_EQ(world_.LogText().find("tok-9f8e7d6c"), std::string::npos);
}

TEST_F(SignInTest, TransportFailureAndRecoveryCodeOfAFailedAnswer) {
  Start(json::array(), [](json& s) {
    // The first sign-in request has its connection closed without an answer.
    s["faults"]["/api/mobile/v2/auth"] = {{"close", true}, {"times", 1}};
  });
  uint32_t code = SignIn("alice", "Alice#2024");
  EXPECT_NE(code, 0u);
  // A transport failure has no orchestrator text, so the message is built from the returned code
  // itself.
  EXPECT_EQ(ctx_.message, FormatText("2009 Unknown error code(%u)", {code}));
  EXPECT_EQ(OnlyMessage().message.wparam, code);

  testing::SimProcess other;
  StartSim(other, Scenario([](json& s) {
             // A failed 403 answer that carries a recovery code.
             s["faults"]["/api/mobile/v2/auth"] = {
                 {"status", 403},
                 {"body",
                  R"({"code":1025,"message":"Bound elsewhere","otpRecoverCode":"RC-0000-1111"})"}};
           }));
  ctx_.authUrl = other.HttpUrl("/api/mobile/v2/auth");
  // Stale code-page values: both are cleared after the failed code-page attempt.
  ctx_.otpMiddleToken = "left-over";
  ctx_.otpCode = "123456";
  EXPECT_EQ(PasswordSignIn(GetDeviceSerial(), ctx_, LoginPage::OtpCodePage), 403u);
  // The recovery code is stored even though the answer is a failure, and it is kept out of the
  // log.
  EXPECT_EQ(GetSettingString("OtpRecover"), "RC-0000-1111");
  EXPECT_EQ(CurrentOtpValues().otpRecoverCode, "RC-0000-1111");
  EXPECT_TRUE(ctx_.otpMiddleToken.empty());
  EXPECT_TRUE(ctx_.otpCode.empty());
  EXPECT_EQ(world_.LogText().find("RC-0000-1111"), std::string::npos);
}

TEST_F(SignInTest, PasswordChangeRequiredLoadsTheRules) {
  Start({{{"name", "rita"}, {"password", "Rita#20245"}, {"signIn", {{"needResetPassword", true}}}}},
        [](json& s) {
          // The rules endpoint fails once with 503 and then answers normally.
          s["faults"]["/api/mobile/v2/Cryptographic/rule"] = {
              {"status", 503}, {"body", "busy"}, {"times", 1}};
        });
  // The rules cannot be loaded: the attempt ends with their failure, not with success.
  EXPECT_EQ(SignIn("rita", "Rita#20245"), 503u);
  EXPECT_EQ(OnlyMessage().message.wparam, 503u);
  EXPECT_TRUE(ResetRequired());

  // Emptied first, so the count of 3 afterwards comes from a new load on the second sign-in. The
  // rules path is requested once per sign-in.
  ChangePasswordRules().rules.clear();
  ASSERT_EQ(SignIn("rita", "Rita#20245"), 0u) << ctx_.message;
  EXPECT_EQ(ChangePasswordRules().rules.size(), 3u);
  EXPECT_EQ(sink_.Entries().back().message.wparam, 0u);
  EXPECT_EQ(CountPath("/api/mobile/v2/Cryptographic/rule"), 2u);
}

// Answers that the text extractors read differently from a JSON reader: no log line made from
// them may show a secret the client holds, and values stored from them must not carry one.
TEST_F(SignInTest, NoSecretOfAnAnswerReachesTheLog) {
  // Each case is an answer with a stray quote or broken structure, a status, and the secret
  // fragments that must appear neither in the log nor in the stored ProcessList or OsList.
  struct Case {
    const char* name;
    uint32_t status;
    std::string answer;
    std::vector<std::string> secrets;
  };
  const std::vector<Case> cases = {
      {"expression runs into the token",
       200,
       R"({"code":0,"windowsProcessNameExpression":"chrome.exe" ,"X-FH-AUTH-HEADER":"tok-SECRET-0001","accountName":"a"})",
       {"SECRET-0001"}},
      {"OS list runs into the token",
       200,
       R"({"code":0,"windowsVersionList":["win10" ,"X-FH-AUTH-HEADER":"tok-SECRET-0002","accountName":"a"})",
       {"SECRET-0002"}},
      {"token holding a quote",
       200,
       R"({"code":0,"X-FH-AUTH-HEADER":"tok"SECRET-TAIL-0003","accountName":"a"})",
       {"SECRET-TAIL-0003"}},
      {"middle token and key read past a quote",
       200,
       R"({"code":0,"otpMiddleToken":"mid"SECRET-0004","otpKey":"KEY"SECRET-0005"})",
       {"SECRET-0004", "SECRET-0005"}},
      {"recovery code of a failed answer",
       403,
       R"({"code":1025,"message":"Bound elsewhere","note":"\"otpRecoverCode":"RC-SECRET-0006"})",
       {"RC-SECRET-0006"}},
      {"token of a failed answer behind a stray quote",
       403,
       R"({"code":1025,"message":"a"b","X-FH-AUTH-HEADER":"tok-SECRET-0007"})",
       {"SECRET-0007"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // State and context are reset per case so no value stored by an earlier case hides or causes a
    // match. No simulator is started, and the URL points at port 1 on the loopback address.
    ResetProcessState();
    ctx_ = EngineContext();
    ctx_.customerId = "10086";
    ctx_.userName = "alice";
    ctx_.authUrl = "https://127.0.0.1:1/api/mobile/v2/auth";
    std::string poll_id;
    bool repeat = false;
    // Called directly with the answer text and status, skipping the HTTP exchange.
    HandleLoginResult(0, c.status, c.answer, GetDeviceSerial(), false, ctx_, poll_id, repeat,
                      LoginPage::PasswordPage);
    const std::string log = world_.LogText();
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
      EXPECT_EQ(GetSettingString("ProcessList").find(secret), std::string::npos);
      EXPECT_EQ(GetSettingString("OsList").find(secret), std::string::npos);
    }
  }
  // The last case stores no recovery code, so this is the value read from the note of the
  // "recovery code of a failed answer" case. It stays stored while its text stays out of the log.
  EXPECT_EQ(GetSettingString("OtpRecover"), "RC-SECRET-0006");  // kept, only not logged
}

TEST_F(SignInTest, AnswerValuesEndWithTheirJsonString) {
  std::string poll_id;
  bool repeat = false;
  ctx_.userName = "alice";
  // The space before the comma after "chrome.exe", the escaped quote in accountName and the nested
  // version list check that each value ends at the end of its own JSON string.
  HandleLoginResult(
      0, 200,
      R"({"code":0,"windowsProcessNameExpression":"chrome.exe" ,"X-FH-AUTH-HEADER":"tok-1","accountName":"a\"b","windowsVersionList":[{"version":"win10"}]})",
      GetDeviceSerial(), false, ctx_, poll_id, repeat, LoginPage::PasswordPage);
  EXPECT_EQ(ctx_.resultCode, 0u);
  // The process expression stops at its closing quote, the version list is stored as compact JSON,
  // and accountName is decoded to a" b with the escape removed.
  EXPECT_EQ(GetSettingString("ProcessList"), "chrome.exe");
  EXPECT_EQ(GetSettingString("OsList"), R"([{"version":"win10"}])");
  EXPECT_EQ(CurrentOtpValues().accountName, "a\"b");
}

TEST_F(SignInTest, HostileRulePatternsNeitherCrashNorHang) {
  // 20,000 nested groups (about 40 KB) broke the stack of the recursive pattern check; the
  // six characters "^a*****$" made it backtrack for minutes.
  const std::string nested = std::string(20000, '(') + "a" + std::string(20000, ')');
  // The tenant's rules here replace the simulator's defaults with three patterns: a 20,000-deep
  // nesting, a run of stars and an ordinary digit rule.
  Start({{{"name", "rita"}, {"password", "Rita#20245"}, {"signIn", {{"needResetPassword", true}}}}},
        [&](json& s) {
          s["tenants"][0]["passwordRules"] = {
              {"confirmPwdSame", "Not the same"},
              {"firstPwdRule",
               {{{"pwdRegularStr", nested}, {"clientName", "Nested"}},
                {{"pwdRegularStr", "^a*****$"}, {"clientName", "Stars"}},
                {{"pwdRegularStr", "^(?=.*[0-9]).{4,}$"}, {"clientName", "A digit"}}}}};
        });
  ASSERT_EQ(SignIn("rita", "Rita#20245"), 0u) << ctx_.message;
  // The sign-in finishes, and the user name is stored along with the token.
  EXPECT_EQ(GetSettingString("Username"), "rita");  // stored together with the token
  const PasswordRuleSet& rules = ChangePasswordRules();
  ASSERT_EQ(rules.rules.size(), 3u);
  // The nested pattern is kept in full in the rule set, even though it is refused as a pattern.
  EXPECT_EQ(rules.rules[0].pattern.size(), nested.size());

  // Refused patterns stay in the list and fail every password with their own message.
  std::string password_message, confirm_message;
  // Checking stops at the first failing rule in list order, so removing the refused rules one by
  // one exposes "Nested", then "Stars", and finally lets "abc1" pass the digit rule (four or more
  // characters with a digit).
  EXPECT_FALSE(CheckNewPassword("aaab", "aaab", rules, password_message, confirm_message));
  EXPECT_EQ(password_message, "Nested");
  PasswordRuleSet usable = rules;
  usable.rules.erase(usable.rules.begin());
  EXPECT_FALSE(CheckNewPassword("aaab", "aaab", usable, password_message, confirm_message));
  EXPECT_EQ(password_message, "Stars");
  usable.rules.erase(usable.rules.begin());
  EXPECT_TRUE(CheckNewPassword("abc1", "abc1", usable, password_message, confirm_message));
  // Only a bounded copy of the pattern goes into the log, so the whole string is never found
  // there.
  EXPECT_EQ(world_.LogText().find(nested), std::string::npos);  // the log holds a bounded copy
}

TEST_F(SignInTest, CustomerIdThatIsNoNumberIsNeverSent) {
  Start();
  // A customer ID with a comma and a quote, which would change the JSON body if written as a bare
  // number.
  ctx_.customerId = "1,\"x\":2";
  ctx_.authUrl = sim_.HttpsUrl("/api/mobile/v2/auth");
  ctx_.userName = "alice";
  ctx_.password = "Alice#2024";
  ctx_.notifyWindow = &sink_;
  EXPECT_EQ(PasswordSignIn(GetDeviceSerial(), ctx_, LoginPage::PasswordPage),
            kResultInvalidParameter);
  EXPECT_EQ(ctx_.message, "2015 Invalid customer ID");
  EXPECT_EQ(OnlyMessage().message.wparam, kResultInvalidParameter);
  // It is refused before any request, including the public-key fetch.
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(SignInTest, SignOutRevokesTheToken) {
  Start();
  ASSERT_EQ(SignIn("alice", "Alice#2024"), 0u);
  CHttpClient client;
  std::string answer;
  uint32_t status = 0;
  const std::string url = sim_.HttpsUrl("/api/mobile/v2/signout");
  // The extra headers are passed as "name:value" strings: the token, the device serial and the
  // client type.
  ASSERT_EQ(client.PostRequest(url, R"({"mobileActionLogType":1})", answer, status, "10086",
                               GetDeviceSerial(), true, "X-FH-AUTH-HEADER:" + ctx_.authToken,
                               "sn:" + GetDeviceSerial(), "type:windows"),
            0u);
  EXPECT_EQ(status, 200u);
  // Repeating the sign-out with the same token gets 401, because the first call revoked it.
  ASSERT_EQ(client.PostRequest(url, R"({"mobileActionLogType":1})", answer, status, "10086",
                               GetDeviceSerial(), true, "X-FH-AUTH-HEADER:" + ctx_.authToken,
                               "sn:" + GetDeviceSerial(), "type:windows"),
            0u);
  EXPECT_EQ(status, 401u);
  // The revoked token no longer signs in.
  EXPECT_EQ(SignIn("alice", ""), 401u);
  ExpectNoViolations();
}

}  // namespace
}  // namespace veltrano
