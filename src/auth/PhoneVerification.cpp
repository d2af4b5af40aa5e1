/*
 * Sends an SMS code for a phone-based sign-in and then signs in with that code. SendSmsCode posts
 * the code request beside the sign-in URL, polls the delivery status and reports to the phone
 * dialog as kWmSmsSendResult. VerifySmsSignIn builds the sign-in body from VerifyFields, posts it
 * and passes each 200 answer to HandleLoginResult. It routes results through a VerifyResultSink,
 * which turns login-window results into kWmSmsVerifyResult codes, and repeats while
 * HandleLoginResult asks for another poll by request ID. The URL helpers, the phone display and
 * the token-forget test serve the dialog.
 */
#include "auth/PhoneVerification.h"

#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "auth/PublicKey.h"
#include "auth/SignInRequests.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

// PhoneNumberShown keeps at most this many trailing characters.
constexpr size_t kShownPhoneLength = 15;
// The code field's cue text; IsUsableVerificationCode treats it like an empty field.
constexpr char kCodeCue[] = "Verification Code";

// Verification sign-in bodies: with a pending poll ID the first four; password forms in full
// mode, the others with the saved token; "rsaType" only where the fields are encrypted.
constexpr char kPollEncrypted[] =
    "{\"requestIdForPoll\":\"%s\",\"supportPollByRequestId\":true,\"encryptPassword\":\"%s\","
    "\"customerId\":%s,\"encryptAccountName\":\"%s\", \"support2FA\":true, "
    "\"verification\":\"%s\",\"rsaType\":%d}";
constexpr char kPollPlain[] =
    "{\"requestIdForPoll\":\"%s\",\"supportPollByRequestId\":true,\"password\":\"%s\","
    "\"customerId\":%s,\"accountName\":\"%s\", \"support2FA\":true, \"verification\":\"%s\"}";
constexpr char kPollTokenEncrypted[] =
    "{\"requestIdForPoll\":\"%s\",\"supportPollByRequestId\":true,\"customerId\":%s,"
    "\"encryptAccountName\":\"%s\", \"support2FA\":true, \"verification\":\"%s\",\"rsaType\":%d}";
constexpr char kPollTokenPlain[] =
    "{\"requestIdForPoll\":\"%s\",\"supportPollByRequestId\":true,\"customerId\":%s,"
    "\"accountName\":\"%s\", \"support2FA\":true, \"verification\":\"%s\"}";
// Without a poll ID the same fields are sent, minus "requestIdForPoll".
constexpr char kEncrypted[] =
    "{\"supportPollByRequestId\":true,\"encryptPassword\":\"%s\",\"customerId\":%s,"
    "\"encryptAccountName\":\"%s\", \"support2FA\":true, \"verification\":\"%s\",\"rsaType\":%d}";
constexpr char kPlain[] =
    "{\"supportPollByRequestId\":true,\"password\":\"%s\",\"customerId\":%s,"
    "\"accountName\":\"%s\", \"support2FA\":true, \"verification\":\"%s\"}";
constexpr char kTokenEncrypted[] =
    "{\"supportPollByRequestId\":true,\"customerId\":%s,\"encryptAccountName\":\"%s\", "
    "\"support2FA\":true, \"verification\":\"%s\",\"rsaType\":%d}";
constexpr char kTokenPlain[] =
    "{\"supportPollByRequestId\":true,\"customerId\":%s,\"accountName\":\"%s\", "
    "\"support2FA\":true, \"verification\":\"%s\"}";

// Inputs of ComposeVerifyBody. token_mode drops the password, encrypted selects the encrypted
// field names and "rsaType", a non-empty poll_id selects the polling templates, and has_token adds
// "automaticLogin".
struct VerifyFields {
  bool token_mode = false;
  bool encrypted = false;
  std::string password;  // escaped or encrypted
  std::string account;   // escaped or encrypted
  std::string customer_id;
  std::string code;
  std::string poll_id;
  bool has_token = false;
  bool auto_login = false;
};

std::string ComposeVerifyBody(const VerifyFields& f, const std::string& serial, bool for_log) {
  // The log copy masks the password and the code; the account field appears as it is.
  const std::string password = for_log ? std::string(kMaskedSecret) : f.password;
  const std::string code = for_log ? std::string(kMaskedSecret) : f.code;
  const int rsa = CurrentRsaType();
  const bool poll = !f.poll_id.empty();
  std::string body;
  if (!f.token_mode) {
    if (f.encrypted) {
      body = poll ? FormatText(kPollEncrypted,
                               {f.poll_id, password, f.customer_id, f.account, code, rsa})
                  : FormatText(kEncrypted, {password, f.customer_id, f.account, code, rsa});
    } else {
      body = poll ? FormatText(kPollPlain, {f.poll_id, password, f.customer_id, f.account, code})
                  : FormatText(kPlain, {password, f.customer_id, f.account, code});
    }
  } else if (f.encrypted) {
    body = poll ? FormatText(kPollTokenEncrypted, {f.poll_id, f.customer_id, f.account, code, rsa})
                : FormatText(kTokenEncrypted, {f.customer_id, f.account, code, rsa});
  } else {
    body = poll ? FormatText(kPollTokenPlain, {f.poll_id, f.customer_id, f.account, code})
                : FormatText(kTokenPlain, {f.customer_id, f.account, code});
  }
  // Every template ends with '}', so pop_back opens the object: "verification":"x"} becomes
  // "verification":"x","automaticLogin":true}.
  if (f.has_token) {
    body.pop_back();
    body += FormatText(",\"automaticLogin\":%s}", {f.auto_login ? "true" : "false"});
  }
  AppendCommonTail(body, serial);
  return body;
}

// The login result speaks to the login window; the phone dialog has numbers of its own.
class VerifyResultSink : public MessageSink {
 public:
  // The dialog window results are forwarded to. When it is null, only the code is recorded.
  explicit VerifyResultSink(MessageSink* target) : target_(target) {}
  void Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override {
    Forward(message, wparam, std::move(text), false);
  }
  // Always returns 0, and lparam is dropped in both directions.
  int64_t Send(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override {
    Forward(message, wparam, std::move(text), true);
    return 0;
  }
  uint32_t code() const { return code_; }

 private:
  // Any message other than kWmSignInResult becomes kSmsUnusableAnswer. A sign-in result is kept as
  // it is, except that unparsable becomes kSmsUnusableAnswer and async-approval timeout becomes
  // kSmsApprovalTimedOut. Text is forwarded only with a Send; a posted result carries the code
  // alone.
  void Forward(uint32_t message, uint64_t wparam, std::string text, bool send) {
    uint64_t code = wparam;
    if (message != kWmSignInResult) {
      code = kSmsUnusableAnswer;  // a second factor again, or another phone: not usable here
    } else if (wparam == kResultAuthResultUnparsable) {
      code = kSmsUnusableAnswer;
    } else if (wparam == kResultAsyncAuthTimeout) {
      code = kSmsApprovalTimedOut;
    }
    code_ = static_cast<uint32_t>(code);
    if (!target_) return;
    if (send && !text.empty()) {
      target_->Send(kWmSmsVerifyResult, code, 0, std::move(text));
    } else {
      target_->Post(kWmSmsVerifyResult, code, 0);
    }
  }
  MessageSink* target_;
  // Starts as kSmsUnusableAnswer, so a cycle in which nothing is reported still returns that code.
  uint32_t code_ = kSmsUnusableAnswer;
};

// A 401 whose reason asks to bind this device (the "BindDevice" keyword of the error text).
bool IsDeviceBindAnswer(uint32_t status, const std::string& answer) {
  // 401 may come as the HTTP status or as the JSON "code". A missing "invalidReasonCode" (-1)
  // passes the reason test, while a missing "mobileBindDevice" counts as true and so refuses.
  if (status != 401 && GetJsonInt(answer, "code", -1) != 401) return false;
  int reason = GetJsonInt(answer, "invalidReasonCode", -1);
  return reason != 1 && reason != 3 && reason != 5 &&
         GetJsonBool(answer, "mobileBindDevice", 1) == 0;
}

uint32_t PostVerificationResult(MessageSink* window, uint32_t message, uint32_t code) {
  // Posts only when there is a window, and always returns the code for the caller to return.
  if (window) window->Post(message, code, 0);
  return code;
}

}  // namespace

std::string SmsSendUrl(const std::string& auth_url) {
  // Replaces the last path segment: ".../v2/auth" gives ".../v2/verification/send". A URL with no
  // slash keeps all of its text and gains "/verification/send".
  size_t slash = auth_url.rfind('/');
  std::string base = slash == std::string::npos ? auth_url : auth_url.substr(0, slash);
  return base + "/verification/send";
}

std::string SmsStatusUrl(const std::string& send_url) {
  return JoinUrlPath(OrchestratorOrigin(send_url), "/api/mobile/smsStatus");
}

std::string PhoneNumberShown(const std::string& phone) {
  // An empty number shows a fixed text, and a 17-character number shows its last 15 characters.
  if (phone.empty()) return "Invalid Number";
  return phone.size() > kShownPhoneLength ? phone.substr(phone.size() - kShownPhoneLength) : phone;
}

bool IsUsableVerificationCode(const std::string& code) { return !code.empty() && code != kCodeCue; }

bool SmsVerifyFailureForgetsToken(uint64_t wparam, int64_t lparam) {
  // wParam 401 is the HTTP status, while lParam holds the orchestrator "code" that the Send paths
  // pass along with their text.
  return wparam == 401 || lparam == 401 || lparam == 1108 || lparam == 1112 || lparam == 1025;
}

uint32_t SendSmsCode(const PhoneAuthRequest& request) {
  MessageSink* window = request.window;
  // The ID is written into the JSON unquoted, so anything that is not a number is refused before
  // any request.
  if (!IsNumericCustomerId(request.customerId)) {
    WriteLogF(kLogError, "Refusing to send a code: customer ID %s is not a number",
              {EscapeJsonString(request.customerId)});
    return PostVerificationResult(window, kWmSmsSendResult, kResultInvalidParameter);
  }
  const std::string serial = GetDeviceSerial();
  const std::string url = SmsSendUrl(request.authUrl);
  const std::string user = EscapeJsonString(request.userName);
  std::string encrypted_user;
  // The account name is encrypted only when the password also encrypts, but the password itself is
  // never put into this body.
  if (FetchPublicKeySilently(kPublicKeyPath, request.authUrl) &&
      !EncryptCredential(EscapeJsonString(request.password)).empty()) {
    encrypted_user = EncryptCredential(user);
  }
  const std::string phone = EscapeJsonString(request.phoneNumber);
  std::string body =
      encrypted_user.empty()
          ? FormatText("{\"phoneNumber\":\"%s\",\"customerId\":%s,\"accountName\":\"%s\"}",
                       {phone, request.customerId, user})
          : FormatText(
                "{\"phoneNumber\":\"%s\",\"customerId\":%s,\"encryptAccountName\":\"%s\","
                "\"rsaType\":%d}",
                {phone, request.customerId, encrypted_user, CurrentRsaType()});
  WriteLogF(kLogInfo, "SMS post params: %s", {body});
  // Started is posted before the request, so the dialog hears of it even when the request then
  // fails.
  PostVerificationResult(window, kWmSmsSendResult, kSmsSendStarted);

  AddLogSecret(request.smsMiddleToken);
  // The middle token travels as a header, and only when there is one; from here on it is masked in
  // logs.
  const std::string middle_header =
      request.smsMiddleToken.empty() ? std::string() : "middleToken:" + request.smsMiddleToken;
  CHttpClient client;
  std::string bytes;
  uint32_t status = 0;
  uint32_t error =
      client.PostRequest(url, body, bytes, status, request.customerId, serial, true, middle_header);
  std::string answer = ResponseText(bytes);
  // A transport error is reported as it is, with no text.
  if (error != 0) return PostVerificationResult(window, kWmSmsSendResult, error);
  if (status != 200) {
    WriteLogId(kLogError, 400, {error});
    WriteLogId(kLogError, 401, {status});
    WriteLogId(kLogError, 402, {MaskJsonSecrets(answer)});
    // A non-200 answer with "message" and a readable text is sent with the status as wParam and
    // the orchestrator "code" as lParam. Otherwise only the status is posted.
    if (answer.find("message") != std::string::npos) {
      std::string text = ResponseErrorText(answer);
      if (!text.empty()) {
        if (window) window->Send(kWmSmsSendResult, status, GetJsonInt(answer, "code", 0), text);
        return status;
      }
    }
    return PostVerificationResult(window, kWmSmsSendResult, status);
  }

  const std::string id = GetJsonString(answer, "id");
  // A 200 without an "id" cannot be polled.
  if (id.empty()) return PostVerificationResult(window, kWmSmsSendResult, kSmsUnusableAnswer);
  const std::string status_url = SmsStatusUrl(url);
  const std::string status_body =
      FormatText("{\"id\":\"%s\",\"type\":\"sms\"}", {EscapeJsonString(id)});
  int last = kSmsUnusableAnswer;
  // The same client serves every poll. A failed poll is skipped and leaves `last` unchanged.
  for (int attempt = 0; attempt < kSmsStatusPolls; ++attempt) {
    if (attempt > 0) platform::CurrentPlatform().clock->SleepFor(kSmsStatusPollInterval);
    std::string poll_bytes;
    uint32_t poll_status = 0;
    uint32_t poll_error = client.PostRequest(status_url, status_body, poll_bytes, poll_status,
                                             request.customerId, serial, true);
    std::string poll_answer = ResponseText(poll_bytes);
    WriteLogId(kLogInfo, 399, {poll_status, MaskJsonSecrets(poll_answer)});
    if (poll_error != 0 || poll_status != 200) continue;
    last = GetJsonInt(poll_answer, "code", kSmsUnusableAnswer);
    // Any code other than still-sending ends the polling and is reported as it is.
    if (last != static_cast<int>(kSmsStillSending))
      return PostVerificationResult(window, kWmSmsSendResult, static_cast<uint32_t>(last));
  }
  // After the last poll the result is pending if the last parsed code was still-sending, else
  // unusable, which also covers every poll failing.
  return PostVerificationResult(
      window, kWmSmsSendResult,
      last == static_cast<int>(kSmsStillSending) ? kSmsDeliveryPending : kSmsUnusableAnswer);
}

uint32_t VerifySmsSignIn(const PhoneAuthRequest& request) {
  MessageSink* window = request.window;
  // Cleared first, so an account name from an earlier device-bind answer does not outlive this
  // attempt.
  SetOtpAccountName("");
  WriteLogF(kLogInfo, "CustomerId %s accountName %s code %s",
            {request.customerId, request.userName, kMaskedSecret});
  WriteLogIdPlain(245, kLogInfo);
  if (!IsNumericCustomerId(request.customerId)) {
    return PostVerificationResult(window, kWmSmsVerifyResult, kResultInvalidParameter);
  }
  const std::string serial = GetDeviceSerial();
  const std::string user = EscapeJsonString(request.userName);
  const std::string password = EscapeJsonString(request.password);
  // EscapeJsonString changed the name, so it held characters that needed escaping; only a warning
  // is logged.
  if (user != request.userName) {
    WriteLogF(kLogWarn, "Username includes CTRL-CHAR, old username %s new username %s",
              {request.userName, user});
  }
  if (password != request.password) WriteLog("Password includes CTRL-CHAR", kLogWarn);
  // The typed code is masked in every later log line.
  AddLogSecret(request.code);

  const std::string token = GetSettingString("AuthToken");
  VerifyFields f;
  // A saved token with unedited credentials sends no password and adds the token header. A saved
  // token alone only adds "automaticLogin", even when the credentials were edited.
  f.token_mode = !token.empty() && !request.credentialsEdited;
  f.has_token = !token.empty();
  f.auto_login = request.autoLogin;
  f.customer_id = request.customerId;
  f.code = EscapeJsonString(request.code);
  std::string encrypted_user;
  std::string encrypted_password;
  if (FetchPublicKeySilently(kPublicKeyPath, request.authUrl)) {
    encrypted_user = EncryptCredential(user);
    encrypted_password = EncryptCredential(password);
  }
  // Both fields must encrypt or neither is used; one empty result sends the name and password in
  // plain escaped form.
  f.encrypted = !encrypted_user.empty() && !encrypted_password.empty();
  f.account = f.encrypted ? encrypted_user : user;
  f.password = f.encrypted ? encrypted_password : password;

  // A throwaway context for HandleLoginResult. Its notifyWindow is the sink, so reports made
  // through it reach the dialog as kWmSmsVerifyResult.
  EngineContext ctx;
  ctx.customerId = request.customerId;
  ctx.userName = request.userName;
  ctx.authUrl = request.authUrl;
  ctx.autoLogin = request.autoLogin;
  VerifyResultSink sink(window);
  ctx.notifyWindow = &sink;
  const std::string token_header = f.token_mode ? "X-FH-AUTH-HEADER:" + token : std::string();

  // Each cycle rebuilds the body, and adds the poll ID once HandleLoginResult has handed one back.
  for (int cycle = 0; cycle < kMaxSignInCycles; ++cycle) {
    const std::string body = ComposeVerifyBody(f, serial, false);
    WriteLog(ComposeVerifyBody(f, serial, true), kLogInfo);
    CHttpClient client;
    std::string bytes;
    uint32_t status = 0;
    uint32_t error = client.PostRequest(request.authUrl, body, bytes, status, request.customerId,
                                        serial, true, "type:windows", token_header);
    const std::string answer = ResponseText(bytes);
    if (error != 0 || status != 200) {
      WriteLogIdPlain(249, kLogError);
      WriteLogId(kLogError, 250, {error, status});
      // Transport errors are posted at once, with no text.
      if (error != 0) return PostVerificationResult(window, kWmSmsVerifyResult, error);
      if (!answer.empty()) WriteLog(MaskJsonSecrets(answer), kLogError);
      // Checked before the generic text path, so a bind request is reported as
      // kSmsDeviceBindRequired, with the answer's account name kept through SetOtpAccountName.
      if (IsDeviceBindAnswer(status, answer)) {
        SetOtpAccountName(GetJsonStringField(answer, "accountName"));
        return PostVerificationResult(window, kWmSmsVerifyResult, kSmsDeviceBindRequired);
      }
      // A 400 never takes the text path; it is posted as a bare status.
      if (status != 400 && answer.find("message") != std::string::npos) {
        std::string text = ResponseErrorText(answer);
        if (!text.empty()) {
          if (window) window->Send(kWmSmsVerifyResult, status, GetJsonInt(answer, "code", 0), text);
          return status;
        }
      }
      return PostVerificationResult(window, kWmSmsVerifyResult, status);
    }
    bool repeat = false;
    std::string poll_id;
    HandleLoginResult(0, status, answer, serial, false, ctx, poll_id, repeat,
                      LoginPage::PasswordPage);
    // Without a repeat, the sink's last code is returned, or kSmsUnusableAnswer if nothing went
    // through it.
    if (!repeat) {
      if (ctx.resultCode == 0) WriteLogIdPlain(403, kLogInfo);
      return sink.code();
    }
    // The poll ID goes into the next cycle's body through JsonSafeRawValue.
    f.poll_id = JsonSafeRawValue(poll_id);
  }
  // Reached only when every cycle asked for another poll.
  return PostVerificationResult(window, kWmSmsVerifyResult, kSmsApprovalTimedOut);
}

}  // namespace veltrano
