/*
 * Runs the forgotten-password workers. QueryResetMode finds the orchestrator, asks which channels
 * the account may use and loads the rules. SendCode requests a code by SMS or e-mail and polls its
 * delivery. SubmitPasswordReset sends the new password with that code. Every orchestrator call
 * goes through PostResetRequest, and failures go through ReportResetFailure, so each page message
 * carries a code or a translated text. The process-wide ResetChannels sit behind one mutex, and
 * QueryResetMode must run first because it fills ctx.authUrl, the customer ID and both middle
 * tokens that the later workers read.
 */
#include "auth/PasswordReset.h"

#include <functional>
#include <mutex>
#include <optional>

#include "auth/Discovery.h"
#include "auth/PasswordRules.h"
#include "auth/PublicKey.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsBatch.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "session/HostRoutes.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

// These paths are joined to OrchestratorOrigin(ctx.authUrl), not to the sign-in URL, so any path
// in ctx.authUrl is dropped.
constexpr char kModePath[] = "/api/mobile/v2/forgotpassword/mode";
constexpr char kSendPath[] = "/api/mobile/v2/verification/send";
constexpr char kStatusPath[] = "/api/mobile/smsStatus";
constexpr char kResetPath[] = "/api/mobile/v2/forgotpassword";
// Up to 10 status requests 1.5 s apart. The first goes at once, so there are at most nine sleeps,
// 13.5 s of waiting, before a pending result.
constexpr int kStatusPolls = 10;
constexpr std::chrono::milliseconds kStatusPollInterval{1500};
// The delivery-status code that keeps the polling going; any other code ends it.
constexpr int kStillSending = 427;

// Shared by the worker threads and the page; it is read or changed only under g_channels_mutex.
std::mutex g_channels_mutex;
ResetChannels g_channels;

// Applies `change` while holding the lock, so a read-modify-write such as a counter increment
// cannot interleave with another thread.
void UpdateChannels(const std::function<void(ResetChannels&)>& change) {
  std::lock_guard lock(g_channels_mutex);
  change(g_channels);
}

// One orchestrator exchange: error is the transport error (0 when an HTTP answer came), status is
// the HTTP status and text is the decoded body.
struct Answer {
  uint32_t error = 0;
  uint32_t status = 0;
  std::string text;
  bool ok() const { return error == 0 && status == 200; }
};

// Each reset request carries the device serial twice, as the client's serial argument and as an
// "sn:" header, together with "type:windows".
Answer PostResetRequest(const std::string& url, const std::string& body, const std::string& customer_id,
            bool json = true) {
  const std::string serial = GetDeviceSerial();
  Answer a;
  std::string bytes;
  CHttpClient client;
  a.error = client.PostRequest(url, body, bytes, a.status, customer_id, serial, json,
                               "sn:" + serial, "type:windows");
  a.text = ResponseText(bytes);
  return a;
}

// Posts and returns the same code, so callers can end with `return PostResult(...)` and the
// worker's return value matches what the page was told.
uint32_t PostResult(const EngineContext& ctx, uint32_t message, uint32_t code, int64_t lparam = 0) {
  ctx.Post(message, code, lparam);
  return code;
}

// A failed request of the page: 404 means the orchestrator has no such service; an answer with
// "i18nKey" is shown (its key itself for 406); anything else by its number.
uint32_t ReportResetFailure(const EngineContext& ctx, uint32_t message, const Answer& a) {
  // The 404 test needs error 0, so it applies only to a real HTTP answer.
  if (a.error == 0 && a.status == 404) return PostResult(ctx, message, kResetNoService);
  // A body longer than six characters that contains "i18nKey" is read as an orchestrator error
  // object. Its JSON "code" (0 when missing) becomes wParam and is returned, and the text is sent
  // with it.
  if (a.text.size() > 6 && a.text.find("i18nKey") != std::string::npos) {
    const int code = GetJsonInt(a.text, "code", 0);
    std::string text = code == 406 ? GetJsonString(a.text, "i18nKey") : ResponseErrorText(a.text);
    ctx.Send(message, static_cast<uint32_t>(code), 0, text);
    return static_cast<uint32_t>(code);
  }
  // Otherwise the transport error wins over the status: error 0 with status 500 posts 500.
  return PostResult(ctx, message, a.error != 0 ? a.error : a.status);
}

// The body that names the account: encrypted with the orchestrator's key when possible.
std::string AccountBody(const EngineContext& ctx) {
  // The encrypted form is used only when the public key was fetched and encryption produced
  // output; else the escaped name goes in plain.
  std::string encrypted;
  if (FetchPublicKeySilently(kPublicKeyPath, ctx.authUrl))
    encrypted = EncryptCredential(EscapeJsonString(ctx.userName));
  if (!encrypted.empty()) {
    // customerId is written unquoted as a JSON number, which is why every caller checks
    // IsNumericCustomerId before reaching here.
    return FormatText("{\"customerId\":%s,\"encryptAccountName\":\"%s\",\"rsaType\":%d}",
                      {ctx.customerId, encrypted, CurrentRsaType()});
  }
  return FormatText("{\"customerId\":%s,\"username\":\"%s\"}",
                    {ctx.customerId, EscapeJsonString(ctx.userName)});
}

// Opens an object for more members: {"customerId":5} plus ,"a":1} gives {"customerId":5,"a":1}.
// `members` must therefore begin with a comma and end with the brace.
void ReplaceClosingBrace(std::string& body, const std::string& members) {
  if (!body.empty() && body.back() == '}') body.pop_back();
  body += members;
}

// The reset form of discovery: always asked (unless overridden), and it only finds the
// orchestrator; the stored customer and account stay as they are.
bool DiscoverForReset(EngineContext& ctx) {
  // Cleared first, so a failure here is worded as a discovery error rather than an orchestrator
  // one.
  UpdateChannels([](ResetChannels& c) { c.orchestratorContacted = false; });
  const std::string serial = GetDeviceSerial();
  // A form body, hence the FormEncode on each value and json=false in the request below.
  const std::string body = "customerId=" + FormEncode(ctx.customerIdText) +
                           "&sn=" + FormEncode(serial) + "&model=windows";
  Answer a;
  // Tries primary, then backup; the first 200 answer ends the loop. `a` is cleared on each pass,
  // so the report after the loop describes only the last attempt.
  for (const std::string& base : {DiscoveryPrimaryUrl(), DiscoveryBackupUrl()}) {
    AddServerHostRoutes(base);
    const std::string url = JoinUrlPath(base, kOrchInfoPath);
    WriteLogId(kLogInfo, 241, {url, body});
    CHttpClient client;
    std::string bytes;
    a = {};
    a.error = client.PostRequest(url, body, bytes, a.status, ctx.customerIdText, serial, false);
    a.text = ResponseText(bytes);
    if (a.ok()) break;
    WriteLogId(kLogError, 243, {a.error, a.status, a.text});
  }
  if (!a.ok()) {
    // An HTTP answer, or any body containing "message", is reported with text. That text is the
    // orchestrator's error text when "message" and a nonzero "code" are both present, else the
    // unknown-error wording with the status. wParam is a.status in this branch.
    if (a.error == 0 || a.text.find("message") != std::string::npos) {
      const int code = GetJsonInt(a.text, "code", 0);
      std::string text = a.text.find("message") != std::string::npos && code != 0
                             ? ResponseErrorText(a.text)
                             : std::string();
      if (text.empty()) text = FormatText(kMsgUnknownErrorU, {a.status});
      ctx.Send(kWmResetModeResult, a.status, 0, text);
    } else {
      // A pure transport failure: the error code is posted with no text.
      ctx.Post(kWmResetModeResult, a.error, 0);
    }
    return false;
  }
  WriteLogIdPlain(242, kLogInfo);
  const std::string domain = GetJsonString(a.text, "orchDomain");
  // An answer without an accepted orchestrator domain is reported like an unparsable answer.
  if (!IsOrchestratorDomain(domain)) {
    ctx.Post(kWmResetModeResult, kResultAuthResultUnparsable, 0);
    return false;
  }
  // Composed only: storing it as "AuthUrl" would pair another customer's orchestrator with the
  // stored customer and token.
  SettingsBatch unsaved;
  ctx.authUrl = ComposeAuthUrl(domain, nullptr, &unsaved);
  // An ID already in the context is kept. Otherwise a positive answered "customerId" is used, else
  // the typed text: an answer of 0 or none with "123" typed gives "123".
  if (ctx.customerId.empty()) {
    const int answered = GetJsonInt(a.text, "customerId", 0);
    ctx.customerId = answered > 0 ? std::to_string(answered) : ctx.customerIdText;
  }
  // Routes for the orchestrator itself are added before the mode request goes to it.
  AddServerHostRoutes(ctx.authUrl);
  return true;
}

// Shared by both channels: `phone` picks the result message, the middle token, "sendType" and the
// status "type". It sends one request, then polls the delivery status.
uint32_t SendCode(EngineContext& ctx, bool phone) {
  const uint32_t message = phone ? kWmResetPhoneCodeResult : kWmResetMailCodeResult;
  WriteLog(phone ? "Begin to request phone validation code" : "Begin to request validation code",
           kLogInfo);
  // Checked before any request because the ID is written into the JSON unquoted.
  if (!IsNumericCustomerId(ctx.customerId))
    return PostResult(ctx, message, kResultInvalidParameter);
  const std::string origin = OrchestratorOrigin(ctx.authUrl);
  const std::string& middle_token = phone ? ctx.phoneMiddleToken : ctx.emailMiddleToken;
  // Registered before anything is logged, so the token is masked in later log lines.
  AddLogSecret(middle_token);
  // Builds the body around a given token. It is called with the real token for the request and
  // with kMaskedSecret for the log, so the logged body never holds the token.
  auto compose = [&](const std::string& token) {
    std::string body = AccountBody(ctx);
    ReplaceClosingBrace(body,
                        FormatText(",\"forgetPasswordMiddleToken\":\"%s\",\"sendType\":\"%s\","
                                   "\"type\":\"Custom\",\"lang\":\"%s\"}",
                                   {token, phone ? "phone" : "mailbox", UiLanguageParam()}));
    return body;
  };
  // Set before the request, so its network failure uses the orchestrator wording.
  UpdateChannels([](ResetChannels& c) { c.orchestratorContacted = true; });
  const std::string body = compose(EscapeJsonString(middle_token));
  WriteLog(compose(kMaskedSecret), kLogInfo);
  Answer a = PostResetRequest(JoinUrlPath(origin, kSendPath), body, ctx.customerId);
  if (!a.ok()) return ReportResetFailure(ctx, message, a);
  WriteLog(MaskJsonSecrets(a.text), kLogInfo);
  const std::string id = GetJsonString(a.text, "id");
  // Without an "id" there is nothing to poll.
  if (id.empty()) return PostResult(ctx, message, kResetUnusableAnswer);

  const std::string status_body = FormatText("{\"id\":\"%s\",\"type\":\"%s\"}",
                                             {EscapeJsonString(id), phone ? "sms" : "email"});
  for (int attempt = 0; attempt < kStatusPolls; ++attempt) {
    // There is no sleep before the first poll.
    if (attempt > 0) platform::CurrentPlatform().clock->SleepFor(kStatusPollInterval);
    Answer s = PostResetRequest(JoinUrlPath(origin, kStatusPath), status_body, ctx.customerId);
    WriteLogId(kLogInfo, 399, {s.status, MaskJsonSecrets(s.text)});
    // A failed poll is skipped and still uses up one of the ten attempts.
    if (!s.ok()) continue;
    // A 200 without "code" reports kResetUnusableAnswer. Code 0 reports delivery, 427 keeps
    // polling, and any other code is passed to the page.
    const int code = GetJsonInt(s.text, "code", static_cast<int>(kResetUnusableAnswer));
    if (code != kStillSending) return PostResult(ctx, message, static_cast<uint32_t>(code));
  }
  // Reached when every poll either answered 427 or failed.
  return PostResult(ctx, message, phone ? kResetSmsPending : kResetMailPending);
}

}  // namespace

// Returns a copy, so the caller keeps a consistent snapshot after the lock is released.
ResetChannels CurrentResetChannels() {
  std::lock_guard lock(g_channels_mutex);
  return g_channels;
}

void SetResetUsePhone(bool use_phone) {
  UpdateChannels([&](ResetChannels& c) { c.usePhone = use_phone; });
}

void NoteResetCodeSent(bool phone) {
  // Sets rather than adds, so each fresh code restarts that channel's count at 1, which
  // SubmitPasswordReset sends as "resetTimes".
  UpdateChannels([&](ResetChannels& c) { (phone ? c.phoneResetTimes : c.mailResetTimes) = 1; });
}

void ResetPasswordResetStateForTesting() {
  std::lock_guard lock(g_channels_mutex);
  g_channels = {};
}

uint32_t QueryResetMode(EngineContext& ctx) {
  const std::string serial = GetDeviceSerial();
  // A "DebugOrchUrl" setting replaces discovery and is used as the sign-in URL as it stands; a
  // missing customer ID then falls back to the typed text.
  const std::string debug_url = GetSettingPlainString("DebugOrchUrl");
  WriteDebugLog("DebugUrl:" + debug_url);
  if (!debug_url.empty()) {
    ctx.authUrl = debug_url;
    if (ctx.customerId.empty()) ctx.customerId = ctx.customerIdText;
  } else if (!DiscoverForReset(ctx)) {
    // DiscoverForReset has already reported its failure to the page on every false path, so only
    // the result code is set here.
    return ctx.resultCode = kResultAuthResultUnparsable;
  }
  // Discovery can succeed and still compose an empty URL; that case is reported as unparsable.
  if (ctx.authUrl.empty()) return PostResult(ctx, kWmResetModeResult, kResultAuthResultUnparsable);
  if (!IsNumericCustomerId(ctx.customerId))
    return PostResult(ctx, kWmResetModeResult, kResultInvalidParameter);

  WriteLog("Begin to get reset password method", kLogInfo);
  // From here on, network failures use the orchestrator wording.
  UpdateChannels([](ResetChannels& c) { c.orchestratorContacted = true; });
  const std::string body = AccountBody(ctx);
  WriteLog(body, kLogInfo);
  Answer a = PostResetRequest(JoinUrlPath(OrchestratorOrigin(ctx.authUrl), kModePath), body, ctx.customerId);
  if (!a.ok()) return ReportResetFailure(ctx, kWmResetModeResult, a);

  const std::string phone_token = GetJsonString(a.text, "phoneMiddleToken");
  const std::string mail_token = GetJsonString(a.text, "emailMiddleToken");
  // Both tokens are registered as secrets before the answer is logged, and they are also handed to
  // MaskJsonSecrets.
  AddLogSecret(phone_token);
  AddLogSecret(mail_token);
  WriteLog(MaskJsonSecrets(a.text, {phone_token, mail_token}), kLogInfo);
  // -1 marks a missing "resetPwdMethod".
  const int method = GetJsonInt(a.text, "resetPwdMethod", -1);
  ctx.maskedPhone = GetJsonStringField(a.text, "phone");
  ctx.maskedMailbox = GetJsonStringField(a.text, "mailbox");
  // The tokens and masked contacts are stored even when the answer turns out unusable just below.
  ctx.phoneMiddleToken = phone_token;
  ctx.emailMiddleToken = mail_token;
  if (phone_token.empty() && mail_token.empty())
    return PostResult(ctx, kWmResetModeResult, kResetUnusableAnswer);

  const bool has_phone = !ctx.maskedPhone.empty();
  const bool has_mail = !ctx.maskedMailbox.empty();
  // Sets bothChannels, and also usePhone when a channel is given; with std::nullopt the page's
  // previous choice stays.
  auto choose = [](bool both, std::optional<bool> use_phone) {
    UpdateChannels([&](ResetChannels& c) {
      c.bothChannels = both;
      if (use_phone) c.usePhone = *use_phone;
    });
  };
  switch (method) {
    case 0:
      // Method 0 allows either channel. With both contacts the switch is shown; with one contact
      // that channel is chosen, so a mailbox alone makes usePhone false.
      if (!has_phone && !has_mail) return PostResult(ctx, kWmResetModeResult, kResetNoContact);
      if (has_phone && has_mail) {
        choose(true, std::nullopt);
      } else {
        choose(false, has_phone);
      }
      break;
    case 1:
      if (!has_phone) return PostResult(ctx, kWmResetModeResult, kResetNoPhone);
      choose(false, true);
      break;
    case 2:
      if (!has_mail) return PostResult(ctx, kWmResetModeResult, kResetNoMailbox);
      choose(false, false);
      break;
    case 3:
      return PostResult(ctx, kWmResetModeResult, kResetMethodUnavailable);
    case -1:
      return PostResult(ctx, kWmResetModeResult, kResetUnusableAnswer);
    // Any other method leaves the channels untouched and goes on to the rules.
    default:
      break;
  }
  // A 404 from the rule service counts as success with no rules. Other failures have already been
  // reported by FetchPasswordRules to ctx.notifyWindow with kWmResetModeResult.
  if (!FetchPasswordRules(ctx.customerId, ctx.authUrl, ctx.notifyWindow, kWmResetModeResult,
                          ForgotPasswordRules(), {"sn:" + serial, "type:windows"})) {
    return ctx.resultCode = kResetUnusableAnswer;
  }
  // 0 is posted only after the rules are in ForgotPasswordRules().
  return PostResult(ctx, kWmResetModeResult, 0);
}

uint32_t SendPhoneCode(EngineContext& ctx) { return SendCode(ctx, true); }

uint32_t SendMailCode(EngineContext& ctx) { return SendCode(ctx, false); }

uint32_t SubmitPasswordReset(EngineContext& ctx) {
  if (!IsNumericCustomerId(ctx.customerId))
    return PostResult(ctx, kWmResetResult, kResultInvalidParameter);
  const std::string url = JoinUrlPath(OrchestratorOrigin(ctx.authUrl), kResetPath);
  const std::string user = EscapeJsonString(ctx.userName);
  const std::string password = EscapeJsonString(ctx.password);
  std::string encrypted_user;
  std::string encrypted_password;
  if (FetchPublicKeySilently(kPublicKeyPath, ctx.authUrl)) {
    encrypted_password = EncryptCredential(password);
    encrypted_user = EncryptCredential(user);
  }
  // Encryption is all or nothing: if either field fails to encrypt, both the name and the password
  // go in plain escaped form.
  const bool encrypted = !encrypted_user.empty() && !encrypted_password.empty();
  // Any ctx.codeChannel other than kCodeChannelPhone means the mailbox.
  const bool phone = ctx.codeChannel == kCodeChannelPhone;
  // A snapshot, so the "resetTimes" sent is the count before this attempt's own increment below.
  const ResetChannels channels = CurrentResetChannels();
  const std::string& middle_token = phone ? ctx.phoneMiddleToken : ctx.emailMiddleToken;
  AddLogSecret(middle_token);
  // The log copy is composed with "***" in place of the password, the code and the token.
  auto compose = [&](bool for_log) {
    const std::string masked = kMaskedSecret;
    std::string body =
        encrypted
            ? FormatText(
                  "{\"customerId\":%s,\"encryptAccountName\":\"%s\","
                  "\"encryptPassword\":\"%s\",\"verification\":\"%s\",\"rsaType\":%d}",
                  {ctx.customerId, encrypted_user, for_log ? masked : encrypted_password,
                   for_log ? masked : EscapeJsonString(ctx.verificationCode), CurrentRsaType()})
            : FormatText(
                  "{\"customerId\":%s,\"username\":\"%s\",\"password\":\"%s\","
                  "\"verification\":\"%s\"}",
                  {ctx.customerId, user, for_log ? masked : password,
                   for_log ? masked : EscapeJsonString(ctx.verificationCode)});
    // These members name the channel and carry the middle token and that channel's "resetTimes".
    // The account field is not masked in the log copy.
    ReplaceClosingBrace(
        body,
        FormatText(",\"verifiCodeType\":\"%s\",\"middleToken\":\"%s\","
                   "\"resetTimes\":%d}",
                   {phone ? "phone" : "mailbox", for_log ? masked : EscapeJsonString(middle_token),
                    phone ? channels.phoneResetTimes : channels.mailResetTimes}));
    return body;
  };
  WriteLog(compose(true), kLogInfo);
  // Marked before the request, so a network failure is worded as an orchestrator error.
  UpdateChannels([](ResetChannels& c) { c.orchestratorContacted = true; });
  Answer a = PostResetRequest(url, compose(false), ctx.customerId);
  if (!a.ok()) {
    if (a.text.size() > 6 && a.text.find("i18nKey") != std::string::npos) {
      // Only an orchestrator refusal raises the counter: after NoteResetCodeSent the first submit
      // sends 1, a refusal with "i18nKey" makes it 2, and the next submit sends 2. Transport
      // errors and bare statuses leave it as it was.
      UpdateChannels([&](ResetChannels& c) { ++(phone ? c.phoneResetTimes : c.mailResetTimes); });
    }
    return ReportResetFailure(ctx, kWmResetResult, a);
  }
  WriteLog(MaskJsonSecrets(a.text), kLogInfo);
  // A missing "success" counts as success. lParam 2 goes with every 200 answer, whether the code
  // is 0 or kResetRefused.
  return PostResult(ctx, kWmResetResult, GetJsonBool(a.text, "success", 1) == 1 ? 0 : kResetRefused,
                    2);
}

}  // namespace veltrano
