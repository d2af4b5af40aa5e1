/*
 * Tests the sign-in body byte for byte, its masked log copy, the common tail of device and privacy
 * facts, secret masking in server answers, the poll-address host check and the escaping of server
 * values. The fixture installs fake firmware, host and address facts plus a StandinWindowsFacts
 * object through ScopedPlatform. It also writes the privacy version setting and clears the OTP
 * token-login flag, so every body ends in kTail. Tests that change facts or settings change the
 * fixture's isolated copies, and the destructor clears the token-login flag again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FakeSystemFacts.h"
#include "ScopedPlatform.h"
#include "auth/LoginResult.h"
#include "auth/SignInRequests.h"
#include "foundation/JsonText.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/SecretMasking.h"

namespace veltrano {
namespace {

using testing::FakeSystemFacts;
using testing::IsolatedFoundation;
using testing::ScopedPlatform;

// Passed to ComposeSignInBody as the serial; it reappears as "sn" in kTail.
constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";
// These members end every body, in this order. deviceId is the firmware UUID upper-cased, and
// internalIp joins the address and prefix length set in the constructor.
constexpr char kTail[] =
    R"json(,"otpLogin":false,"supportOtp":true,"deviceId":"4C4C4544-0042-3510-8052-B4C04F5A4D32","privacyVersion":"20230515","traceExtraInfo":{"internalIp":"10.0.0.5/24","deviceName":"Dell Inc.","deviceType":"OptiPlex 7090","opsType":"Windows","opsVersion":"Windows 10(19045)","hostName":"desk-01","sn":"0123456789ABCDEF0123456789ABCDEF"}})json";

class SignInBodyTest : public ::testing::Test {
 protected:
  // scope_ gets only the addresses of facts_ and windows_, which are declared before it, so
  // filling the facts afterwards still reaches the platform.
  SignInBodyTest() : scope_(Facilities()) {
    facts_.firmware["product_uuid"] = "4c4c4544-0042-3510-8052-b4c04f5a4d32";
    facts_.firmware["product_name"] = "OptiPlex 7090";
    facts_.firmware["sys_vendor"] = "Dell Inc.";
    facts_.host_name = "desk-01";
    facts_.AddAddress("10.0.0.5", 24, 2);
    SetSettingString("PrivacyVersion", "20230515");
    // Cleared here and in the destructor, so a test that sets it leaves no trace for the next.
    SetOtpTokenLogin(0);
  }
  ~SignInBodyTest() override { SetOtpTokenLogin(0); }

  platform::Platform Facilities() {
    platform::Platform p;
    p.system_facts = &facts_;
    p.windows_facts = &windows_;
    return p;
  }

  // Encrypted fields carry "KEY:"-prefixed values and decline the privacy agreement; plain ones
  // carry clear values and agree. rsaType appears only in encrypted bodies.
  static SignInFields Fields(bool encrypted, bool token_mode, const std::string& poll_id) {
    SignInFields f;
    f.encrypted = encrypted;
    f.token_mode = token_mode;
    f.password = encrypted ? "KEY:cGFzcw==" : "Alice#2024";
    f.account_name = encrypted ? "KEY:YWxpY2U=" : "alice";
    f.customer_id = "10086";
    f.poll_id = poll_id;
    f.agree_to_privacy = !encrypted;
    f.rsa_type = 1;
    return f;
  }

  // Declared first, so its isolated settings exist before the constructor writes them; it is
  // destroyed last.
  IsolatedFoundation foundation_;
  FakeSystemFacts facts_;
  platform::StandinWindowsFacts windows_;
  ScopedPlatform scope_;
};

TEST_F(SignInBodyTest, EveryVariantIsSentByteForByte) {
  struct Case {
    const char* name;
    bool encrypted, token_mode;
    const char* poll_id;
    const char* head;  // the body before the common tail, without its closing brace
  } cases[] = {
      {"encrypted", true, false, "",
       R"({"encryptPassword":"KEY:cGFzcw==","customerId":10086,"encryptAccountName":"KEY:YWxpY2U=", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":false,"rsaType":1)"},
      {"encrypted with poll ID", true, false, "req-7",
       R"({"encryptPassword":"KEY:cGFzcw==","customerId":10086,"encryptAccountName":"KEY:YWxpY2U=", "requestIdForPoll":"req-7", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":false,"rsaType":1)"},
      {"plain", false, false, "",
       R"({"password":"Alice#2024","customerId":10086,"accountName":"alice", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":true)"},
      {"plain with poll ID", false, false, "req-7",
       R"({"password":"Alice#2024","customerId":10086,"accountName":"alice", "requestIdForPoll":"req-7", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":true)"},
      {"token, encrypted", true, true, "",
       R"({"customerId":10086,"encryptAccountName":"KEY:YWxpY2U=", "support2FA":true, "supportPollByRequestId":true, "agreeToPrivacy":false,"rsaType":1)"},
      {"token, encrypted with poll ID", true, true, "req-7",
       R"({"customerId":10086,"encryptAccountName":"KEY:YWxpY2U=", "requestIdForPoll":"req-7","support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":false,"rsaType":1)"},
      {"token, plain", false, true, "",
       R"({"customerId":10086,"accountName":"alice", "support2FA":true, "supportPollByRequestId":true, "agreeToPrivacy":true)"},
      {"token, plain with poll ID", false, true, "req-7",
       R"({"customerId":10086,"accountName":"alice", "requestIdForPoll":"req-7","support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Heads are compared whole, so spacing quirks count too, such as the blank before "support2FA"
    // that moves in token bodies with a poll ID.
    SignInBody body = ComposeSignInBody(Fields(c.encrypted, c.token_mode, c.poll_id), kSerial);
    EXPECT_EQ(body.body, std::string(c.head) + kTail);
    // Parsing without exceptions yields a discarded value on bad JSON, so this also proves each
    // variant is valid.
    EXPECT_FALSE(nlohmann::json::parse(body.body, nullptr, false).is_discarded());
    // Token bodies carry no password, so their log copy is the body itself.
    if (c.token_mode) EXPECT_EQ(body.log_copy, body.body);
  }
}

TEST_F(SignInBodyTest, OneTimeCodeProviderAndAutomaticLoginFollowTheTailInOrder) {
  SignInFields f = Fields(false, false, "");
  f.otp_middle_token = "mt-42";
  f.otp_code = "654321";
  f.identity_provider = "okta-main";
  f.has_token = true;
  f.auto_login = true;
  // With token login set, the tail's otpLogin becomes true and nothing else in it changes.
  SetOtpTokenLogin(1);
  SignInBody body = ComposeSignInBody(f, kSerial);
  std::string tail = kTail;
  // 16 is the length of "\"otpLogin\":false", so exactly that member is swapped.
  tail.replace(tail.find("\"otpLogin\":false"), 16, "\"otpLogin\":true");
  // Drops the tail's closing brace, so the code, middle token, provider and automatic-login
  // members follow inside the same object.
  tail.pop_back();
  EXPECT_EQ(
      body.body,
      R"({"password":"Alice#2024","customerId":10086,"accountName":"alice", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":true)" +
          tail +
          R"(,"supportOtpCode":"654321","otpMiddleToken":"mt-42","identityProvider":"okta-main","automaticLogin":true})");
  // The code and middle token are masked like the password, while the provider and flag stay
  // readable.
  auto log = nlohmann::json::parse(body.log_copy);
  EXPECT_EQ(log["password"], "***");
  EXPECT_EQ(log["supportOtpCode"], "***");
  EXPECT_EQ(log["otpMiddleToken"], "***");
  EXPECT_EQ(log["identityProvider"], "okta-main");
  EXPECT_EQ(log["automaticLogin"], true);
}

TEST_F(SignInBodyTest, LogCopyNeverDependsOnThePassword) {
  // Passwords that would break a copy patched after the fact: an escaped quote, and text that
  // looks like a further member.
  const std::string passwords[] = {R"(pa\"ss)", R"(","password":"x)", R"(a"b\c/d)"};
  std::string first_copy;
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    SignInFields f = Fields(false, false, "");
    // The body embeds the password as given, so it is escaped first; the parse below shows it
    // round-trips to the original.
    f.password = EscapeJsonString(password);
    SignInBody body = ComposeSignInBody(f, kSerial);
    auto sent = nlohmann::json::parse(body.body);
    auto logged = nlohmann::json::parse(body.log_copy);
    EXPECT_EQ(sent["password"], password);  // escaping kept the body's shape
    // Equal member counts show that no password produced an extra member in either copy.
    EXPECT_EQ(sent.size(), logged.size());
    EXPECT_EQ(logged["password"], "***");
    EXPECT_EQ(body.log_copy.find(f.password), std::string::npos);
    // Every log copy must equal the first, so nothing of the password, not even its length,
    // reaches the log.
    if (first_copy.empty()) first_copy = body.log_copy;
    EXPECT_EQ(body.log_copy, first_copy);
  }

  // For encrypted bodies, the encrypted password is masked while the encrypted account name is
  // kept.
  SignInBody encrypted = ComposeSignInBody(Fields(true, false, ""), kSerial);
  EXPECT_EQ(nlohmann::json::parse(encrypted.log_copy)["encryptPassword"], "***");
  EXPECT_EQ(encrypted.log_copy.find("cGFzcw=="), std::string::npos);
  EXPECT_NE(encrypted.log_copy.find("KEY:YWxpY2U="), std::string::npos);  // the account stays
}

TEST_F(SignInBodyTest, CommonTail) {
  std::string not_json = "customerId=1";
  // A body that isn't a JSON object is left as it was, with no tail appended.
  AppendCommonTail(not_json, kSerial);
  EXPECT_EQ(not_json, "customerId=1");

  // Firmware may hold anything; the body must stay one JSON object with the text intact.
  facts_.firmware["sys_vendor"] = R"(Acme "Best" \ Co)";
  SetSettingString("PrivacyVersion", R"(2023"x)");
  std::string body = "{\"a\":1}";
  AppendCommonTail(body, kSerial);
  auto parsed = nlohmann::json::parse(body);
  EXPECT_EQ(parsed["traceExtraInfo"]["deviceName"], R"(Acme "Best" \ Co)");
  EXPECT_EQ(parsed["privacyVersion"], R"(2023"x)");
  EXPECT_EQ(parsed["a"], 1);
  // Six members: "a" plus the tail's five.
  EXPECT_EQ(parsed.size(), 6u);
}

TEST(SecretMaskingTest, SecretValuesAreMaskedWhereverTheyAre) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"token with an escaped quote",
       R"({"code":0,"X-FH-AUTH-HEADER":"ab\"c,\"d","accountName":"alice"})",
       R"({"code":0,"X-FH-AUTH-HEADER":"***","accountName":"alice"})"},
      {"all second-factor members, spaces and nesting",
       R"({"otpMiddleToken" : "m1", "data":{"otpKey":"K","otpRecoverCode":"R"},"middleToken":"s"})",
       R"({"otpMiddleToken" : "***", "data":{"otpKey":"***","otpRecoverCode":"***"},"middleToken":"***"})"},
      {"a lookalike inside a value is not a member",
       R"({"message":"\",\"password\":\"x","code":1})",
       R"({"message":"\",\"password\":\"x","code":1})"},
      {"numbers, objects and case", R"({"x-fh-auth-header":12345,"psk":{"a":[1,"}"]},"code":7})",
       R"({"x-fh-auth-header":"***","psk":"***","code":7})"},
      {"escaped member name", R"({"otp\u004bey":"K2"})", R"({"otp\u004bey":"***"})"},
      {"empty value stays visible", R"({"X-FH-AUTH-HEADER":"","code":0})",
       R"({"X-FH-AUTH-HEADER":"","code":0})"},
      {"unterminated secret", R"({"password":"abc\"def)", R"({"password":"***")"},
      {"not JSON at all", "Bad gateway", "Bad gateway"},
  };
  // Names are matched decoded, without case, at any depth. A masked value of any type, a number or
  // object included, becomes "***". An empty string stays, an unterminated secret is masked to the
  // end, and non-JSON passes through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskJsonSecrets(c.answer), c.expected);
  }
}

TEST(SecretMaskingTest, ValuesTheExtractorsFoundAreMaskedInBrokenAnswers) {
  // Broken JSON where the plain-text extractor finds a token that a JSON reader would not.
  const std::string answer = R"({"a":"x, "X-FH-AUTH-HEADER":"tok-12345","b":1})";
  // GetJsonString finds the member by plain text, so the broken value before it does not hide the
  // token.
  const std::string token = GetJsonString(answer, "X-FH-AUTH-HEADER");
  ASSERT_EQ(token, "tok-12345");
  // Extra values are masked wherever they occur as text, which covers what the JSON reading
  // misses.
  EXPECT_EQ(MaskJsonSecrets(answer, {token}).find(token), std::string::npos);

  // A value read past a stray quote: masked whole, before the JSON reading cuts it.
  const std::string quoted = R"({"X-FH-AUTH-HEADER":"tok"SECRET-TAIL","code":0})";
  // Masking the extracted value first leaves no part of it, not even the piece after the stray
  // quote.
  EXPECT_EQ(MaskJsonSecrets(quoted, {GetJsonString(quoted, "X-FH-AUTH-HEADER")}),
            R"({"X-FH-AUTH-HEADER":"***","code":0})");
  // A replacement that completes another occurrence of the secret.
  EXPECT_EQ(MaskJsonSecrets("aaa***", {"a***"}), "***");
}

TEST(SignInHelpersTest, PollUrlMustBeOnTheOrchestratorsHost) {
  const std::string auth = "https://orch.example.com/api/mobile/v2/auth";
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://orch.example.com/api/mobile/v2/auth/result/1", true},
      {"HTTPS://Orch.Example.com:443/poll?x=1", true},
      {"http://orch.example.com/poll", false},
      {"https://orch.example.com:8443/poll", false},
      {"https://evil.example.net/poll", false},
      {"https://orch.example.com@evil.example.net/poll", false},
      {"https://orch.example.com.evil.net/poll", false},
      {"https://orch.example.com\\@evil.net/poll", false},
      {"/api/poll", false},
      {"", false},
  };
  // Only https on the auth address's host and default port passes; scheme and host compare without
  // case, and an explicit 443 is allowed. These are refused: http, another port, user-info before
  // "@", a longer host that starts with the right name, a backslash, a relative path and empty
  // text.
  for (const Case& c : cases) {
    EXPECT_EQ(IsOnOrchestratorHost(c.url, auth), c.accepted) << c.url;
  }
}

TEST(SignInHelpersTest, ServerValuesAreInsertedOnlyAsValidStringContent) {
  EXPECT_EQ(JsonSafeRawValue(R"(abc\/d\"e\u00e9)"), R"(abc\/d\"e\u00e9)");
  EXPECT_EQ(JsonSafeRawValue(R"(a"b)"), R"(a\"b)");
  EXPECT_EQ(JsonSafeRawValue(R"(a\)"), R"(a\\)");
  EXPECT_EQ(JsonSafeRawValue(R"(\u12)"), R"(\\u12)");
}

}  // namespace
}  // namespace veltrano
