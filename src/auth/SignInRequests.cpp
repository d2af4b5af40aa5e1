/*
 * Builds and sends the password or token sign-in request. ComposeBody picks one of eight JSON
 * templates by token mode, encryption and poll ID. It then replaces the closing brace with the
 * device and privacy tail and with optional one-time-code, identity-provider and automatic-login
 * members; a second copy masks the secrets for the log. PasswordSignIn checks the customer ID and
 * fetches the public key. It then loops: it encrypts or escapes the credentials, posts the body,
 * and lets HandleLoginResult decide whether to repeat with a new poll ID, up to kMaxSignInCycles
 * requests.
 */
#include "auth/SignInRequests.h"

#include <strings.h>

#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "auth/PublicKey.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "session/OrchestratorUrls.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

// Full sign-in bodies, by mode and by a pending poll ID. The spaces are part of what the
// orchestrator has always received.
constexpr char kEncryptedBody[] =
    R"({"encryptPassword":"%s","customerId":%s,"encryptAccountName":"%s", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":%s,"rsaType":%d})";
// Poll variants add "requestIdForPoll" carrying the ID that HandleLoginResult returned. Every
// variant places customerId unquoted, which is why PasswordSignIn requires a numeric ID.
constexpr char kEncryptedPollBody[] =
    R"({"encryptPassword":"%s","customerId":%s,"encryptAccountName":"%s", "requestIdForPoll":"%s", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":%s,"rsaType":%d})";
// Plain variants carry the password and account name without encryption and have no rsaType.
constexpr char kPlainBody[] =
    R"({"password":"%s","customerId":%s,"accountName":"%s", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":%s})";
constexpr char kPlainPollBody[] =
    R"({"password":"%s","customerId":%s,"accountName":"%s", "requestIdForPoll":"%s", "support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":%s})";

// Token re-sign-in bodies: no password.
constexpr char kTokenEncryptedBody[] =
    R"({"customerId":%s,"encryptAccountName":"%s", "support2FA":true, "supportPollByRequestId":true, "agreeToPrivacy":%s,"rsaType":%d})";
// Token variants carry no password; the stored token travels in the X-FH-AUTH-HEADER header
// instead.
constexpr char kTokenEncryptedPollBody[] =
    R"({"customerId":%s,"encryptAccountName":"%s", "requestIdForPoll":"%s","support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":%s,"rsaType":%d})";
constexpr char kTokenPlainBody[] =
    R"({"customerId":%s,"accountName":"%s", "support2FA":true, "supportPollByRequestId":true, "agreeToPrivacy":%s})";
constexpr char kTokenPlainPollBody[] =
    R"({"customerId":%s,"accountName":"%s", "requestIdForPoll":"%s","support2FA":true, "supportPollByRequestId":true,"agreeToPrivacy":%s})";

// Starts with a comma and ends with two braces: one closes traceExtraInfo and the other closes the
// whole body.
constexpr char kCommonTail[] =
    R"(,"otpLogin":%s,"supportOtp":true,"deviceId":"%s","privacyVersion":"%s","traceExtraInfo":{"internalIp":"%s","deviceName":"%s","deviceType":"%s","opsType":"Windows","opsVersion":"%s","hostName":"%s","sn":"%s"}})";
// Each member text starts with a comma and brings its own closing brace, so any number of them can
// be chained through AppendMembers.
constexpr char kOtpMembers[] = R"(,"supportOtpCode":"%s","otpMiddleToken":"%s"})";
constexpr char kIdentityProviderMember[] = R"(,"identityProvider":"%s"})";
constexpr char kAutomaticLoginMember[] = R"(,"automaticLogin":%s})";

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Replaces the body's closing "}" by `members`, which bring their own "}".
void AppendMembers(std::string& body, const std::string& members) {
  // A body that does not end in "}" is left unchanged, and the members are dropped.
  if (body.empty() || body.back() != '}') return;
  body.pop_back();
  body += members;
}

// The members AppendCommonTail puts in place of the closing "}". The device ID, the BIOS texts
// and the host name come escaped for JSON already; the addresses and the system name are ours.
std::string CommonTailMembers(const std::string& serial) {
  const BiosInfo bios = GetBiosInfo();
  const std::string os_version =
      FormatText("%s(%lu)", {GetOsDisplayName(GetOsShortName()), GetOsBuildNumber()});
  // otpLogin is true only when OtpTokenLogin() is 1; the privacy version and serial are escaped
  // here.
  return FormatText(kCommonTail, {TrueFalse(OtpTokenLogin() == 1), GetDeviceUuid(),
                                  EscapeJsonString(GetSettingString("PrivacyVersion")),
                                  GetLocalIPv4List(), bios.manufacturer, bios.product, os_version,
                                  GetHostName(), EscapeJsonString(serial)});
}

// With for_log set, the password, OTP code and middle token become kMaskedSecret. The account name
// and poll ID stay as they are.
std::string ComposeBody(const SignInFields& f, const std::string& tail, bool for_log) {
  const std::string masked = kMaskedSecret;
  const std::string& password = for_log ? masked : f.password;
  const char* agree = TrueFalse(f.agree_to_privacy);
  // A non-empty poll ID selects the poll template.
  const bool poll = !f.poll_id.empty();
  std::string body;
  if (!f.token_mode) {
    if (f.encrypted) {
      body = poll ? FormatText(kEncryptedPollBody, {password, f.customer_id, f.account_name,
                                                    f.poll_id, agree, f.rsa_type})
                  : FormatText(kEncryptedBody,
                               {password, f.customer_id, f.account_name, agree, f.rsa_type});
    } else {
      body = poll ? FormatText(kPlainPollBody,
                               {password, f.customer_id, f.account_name, f.poll_id, agree})
                  : FormatText(kPlainBody, {password, f.customer_id, f.account_name, agree});
    }
  } else if (f.encrypted) {
    body =
        poll ? FormatText(kTokenEncryptedPollBody,
                          {f.customer_id, f.account_name, f.poll_id, agree, f.rsa_type})
             : FormatText(kTokenEncryptedBody, {f.customer_id, f.account_name, agree, f.rsa_type});
  } else {
    body = poll ? FormatText(kTokenPlainPollBody, {f.customer_id, f.account_name, f.poll_id, agree})
                : FormatText(kTokenPlainBody, {f.customer_id, f.account_name, agree});
  }
  // Appends go in a fixed order: the tail, then OTP, then identity provider, then automatic login.
  // Each lands just before the final "}".
  AppendMembers(body, tail);
  // OTP members are added only when a middle token exists; the code itself may be empty.
  if (!f.otp_middle_token.empty()) {
    AppendMembers(body, FormatText(kOtpMembers, {for_log ? masked : f.otp_code,
                                                 for_log ? masked : f.otp_middle_token}));
  }
  if (!f.identity_provider.empty()) {
    AppendMembers(body, FormatText(kIdentityProviderMember, {f.identity_provider}));
  }
  // automaticLogin depends on whether the context holds a token at all, not on token mode.
  if (f.has_token)
    AppendMembers(body, FormatText(kAutomaticLoginMember, {TrueFalse(f.auto_login)}));
  return body;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsValidJsonStringContent(const std::string& raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') continue;
    if (++i >= raw.size()) return false;
    char e = raw[i];
    if (e == 'u') {
      // With i at 'u', four hex digits need raw[i + 4] to exist, i.e. i + 4 < size.
      if (i + 4 >= raw.size()) return false;
      for (size_t k = 1; k <= 4; ++k) {
        if (!IsHexDigit(raw[i + k])) return false;
      }
      // Skips the four digits; the loop's ++i then moves past the last one.
      i += 4;
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsPlainHttpUrl(const std::string& url) {
  return url.size() >= 7 && strncasecmp(url.c_str(), "http://", 7) == 0;
}

// Posted without text; the window reads the message from the context.
void ReportResult(EngineContext& ctx, uint32_t code, const std::string& message) {
  ctx.resultCode = code;
  ctx.message = message;
  ctx.Post(kWmSignInResult, code);
}

}  // namespace

void AppendCommonTail(std::string& body, const std::string& serial) {
  // Does nothing to a body that does not end in "}".
  if (!body.empty() && body.back() == '}') AppendMembers(body, CommonTailMembers(serial));
}

SignInBody ComposeSignInBody(const SignInFields& fields, const std::string& serial) {
  const std::string tail = CommonTailMembers(serial);
  // Both copies share one tail, so the device data is read once and the log shows the same tail
  // that was sent.
  return {ComposeBody(fields, tail, false), ComposeBody(fields, tail, true)};
}

std::string JsonSafeRawValue(const std::string& raw) {
  // Text that is already valid string content goes in unchanged, so existing escapes are not
  // doubled. For example, `a\"b` is kept, while `a"b` is escaped.
  return IsValidJsonStringContent(raw) ? raw : EscapeJsonString(raw);
}

uint32_t PasswordSignIn(const std::string& serial, EngineContext& ctx, LoginPage page) {
  // The customer ID goes into the body without quotes.
  if (!IsNumericCustomerId(ctx.customerId)) {
    WriteLogF(kLogError, "Refusing to sign in: customer ID %s is not a number",
              {EscapeJsonString(ctx.customerId)});
    ReportResult(ctx, kResultInvalidParameter, kMsgInvalidCustomerId);
    return ctx.resultCode;
  }
  // FetchPublicKey has already reported its failure, so its result code is returned as it is.
  if (!FetchPublicKey(kPublicKeyPath, ctx)) return ctx.resultCode;
  WriteLogId(kLogInfo, 251, {ctx.customerId, ctx.userName});

  // Token mode applies when a stored token exists and the credentials were not edited: no password
  // is sent, and the token goes in the header.
  const bool token_mode = !ctx.authToken.empty() && !CredentialsEdited();
  const std::string token_header = token_mode ? "X-FH-AUTH-HEADER:" + ctx.authToken : std::string();
  // The name and password are copied before the loop and written back to the context after each
  // request, so every cycle starts from these values.
  const std::string user_name = ctx.userName;
  const std::string password = ctx.password;

  std::string poll_id;
  for (int cycle = 0;; ++cycle) {
    // Checked before sending, so at most kMaxSignInCycles requests go out. Reaching the limit
    // clears the OTP data and reports the timeout.
    if (cycle == kMaxSignInCycles) {
      WriteLogF(kLogError, "Asynchronous authentication still pending after %d sign-in requests",
                {cycle});
      ctx.otpMiddleToken.clear();
      ctx.otpCode.clear();
      ReportResult(ctx, kResultAsyncAuthTimeout, kMsgAsyncAuthTimeout);
      break;
    }
    const std::string escaped_user = EscapeJsonString(user_name);
    const std::string escaped_password = EscapeJsonString(password);
    if (escaped_user != user_name) {
      WriteLogF(kLogWarn, "Username includes CTRL-CHAR, old username %s new username %s",
                {user_name, escaped_user});
    }
    if (escaped_password != password) WriteLog("Password includes CTRL-CHAR", kLogWarn);

    SignInFields f;
    // The escaped texts are what the orchestrator has always decrypted.
    const std::string encrypted_user = EncryptCredential(escaped_user);
    const std::string encrypted_password =
        token_mode ? std::string() : EncryptCredential(escaped_password);
    // Encrypted fields are used only when the user name was encrypted and, outside token mode, the
    // password too; otherwise the escaped plain texts are sent.
    f.encrypted = !encrypted_user.empty() && (token_mode || !encrypted_password.empty());
    // Plain fields are kept for peers that rely on them, but only where TLS protects them.
    if (!f.encrypted && !token_mode && IsPlainHttpUrl(ctx.authUrl)) {
      WriteLog(
          "The public key cannot be used and the orchestrator is addressed over http: "
          "the password is not sent",
          kLogError);
      ReportResult(ctx, kResultPlainPasswordRefused, kMsgPlainPasswordRefused);
      break;
    }
    f.token_mode = token_mode;
    if (token_mode) {
      // Token mode takes the OTP login flag from the "OtpToken" setting (default 0), while
      // first-factor pages reset it to 0.
      SetOtpTokenLogin(GetSettingInt("OtpToken", 0));
    } else {
      if (IsFirstFactorPage(page)) SetOtpTokenLogin(0);
      f.password = f.encrypted ? encrypted_password : escaped_password;
    }
    f.account_name = f.encrypted ? encrypted_user : escaped_user;
    f.customer_id = ctx.customerId;
    // The first cycle has an empty poll ID, which selects a non-poll template.
    f.poll_id = JsonSafeRawValue(poll_id);
    f.agree_to_privacy = PrivacyAgreedNow();
    f.rsa_type = CurrentRsaType();
    // The code page hands the middle token in with the typed code; every other answer has
    // emptied it, so a middle token here always means a one-time-code sign-in.
    if (!ctx.otpMiddleToken.empty()) {
      f.otp_middle_token = JsonSafeRawValue(ctx.otpMiddleToken);
      f.otp_code = EscapeJsonString(ctx.otpCode);
    }
    f.identity_provider = JsonSafeRawValue(SsoIdentityProvider());
    f.has_token = !ctx.authToken.empty();
    f.auto_login = ctx.autoLogin;
    const SignInBody body = ComposeSignInBody(f, serial);

    WriteLogF(kLogInfo, "Sign-in url: %s", {ctx.authUrl});
    WriteLog(body.log_copy, kLogInfo);
    std::string bytes;
    uint32_t status = 0;
    CHttpClient client;
    // Extra headers carry the serial, the client type and the token header, which is empty outside
    // token mode.
    const uint32_t error =
        client.PostRequest(ctx.authUrl, body.body, bytes, status, ctx.customerId, serial, true,
                           "sn:" + serial, "type:windows", token_header);
    ctx.userName = user_name;
    ctx.password = password;

    bool repeat = false;
    std::string next_poll_id;
    // HandleLoginResult sets repeat and next_poll_id; when repeat is set, the next cycle sends the
    // poll body with that ID.
    HandleLoginResult(error, status, ResponseText(bytes), serial, false, ctx, next_poll_id, repeat,
                      page);
    if (!repeat) break;
    poll_id = next_poll_id;
  }
  // The code left by ReportResult or HandleLoginResult.
  return ctx.resultCode;
}

}  // namespace veltrano
