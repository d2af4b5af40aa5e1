#include "auth/LoginResult.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "auth/PasswordRules.h"
#include "auth/SignInRequests.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsBatch.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "session/ResponseErrors.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

std::mutex g_otp_mutex;
OtpValues g_otp;
std::atomic<bool> g_reset_required{false};

constexpr char kNotSupported[] = "Not supported";
constexpr char kMsgRegistryNotSaved[] = "Failed to save registry";

// The raw text of the array (or object) value of a quoted key, brackets included, so that
// readers of the stored text see its quotes. Empty when the key is missing or its value is
// neither, or never closes.
std::string RawCompositeValue(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return {};
  size_t i = at + quoted.size();
  while (i < json.size() &&
         (json[i] == ' ' || json[i] == '\t' || json[i] == '\r' || json[i] == '\n'))
    ++i;
  if (i >= json.size() || json[i] != ':') return {};
  ++i;
  while (i < json.size() &&
         (json[i] == ' ' || json[i] == '\t' || json[i] == '\r' || json[i] == '\n'))
    ++i;
  if (i >= json.size() || (json[i] != '[' && json[i] != '{')) return {};
  const size_t start = i;
  // Each bracket must close its own kind: a value that runs into the next members (`["a" ,"b":1}`)
  // is not the array it claims to be.
  std::string open;
  bool in_string = false;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      open.push_back(c == '[' ? ']' : '}');
    } else if (c == ']' || c == '}') {
      if (c != open.back()) return {};
      open.pop_back();
      if (open.empty()) return json.substr(start, i - start + 1);
    }
  }
  return {};
}

// The secrets of an answer as the extractors read them, for masking its log copies: a broken
// answer can hide a member from the JSON reading of the masking (an unbalanced quote before it)
// but not from the extractors.
std::vector<std::string> AnswerSecrets(const std::string& answer) {
  std::vector<std::string> secrets;
  for (const char* key :
       {"X-FH-AUTH-HEADER", "middleToken", "otpMiddleToken", "otpKey", "otpRecoverCode"}) {
    secrets.push_back(GetJsonString(answer, key));
  }
  return secrets;
}

bool IsCodePage(LoginPage page) {
  return page == LoginPage::OtpCodeRecoverablePage || page == LoginPage::OtpCodePage;
}

void ClearOtpFields(EngineContext& ctx) {
  ctx.otpMiddleToken.clear();
  ctx.otpCode.clear();
}

// Passes a helper's report on to the window and keeps it, so that the context can describe
// the outcome too.
class CapturingSink : public MessageSink {
 public:
  explicit CapturingSink(MessageSink* target) : target_(target) {}
  void Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override {
    Keep(wparam, text);
    if (target_) target_->Post(message, wparam, lparam, std::move(text));
  }
  int64_t Send(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override {
    Keep(wparam, text);
    return target_ ? target_->Send(message, wparam, lparam, std::move(text)) : 0;
  }
  uint64_t code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  void Keep(uint64_t wparam, const std::string& text) {
    code_ = wparam;
    text_ = text;
  }
  MessageSink* target_;
  uint64_t code_ = 0;
  std::string text_;
};

struct UrlParts {
  std::string scheme;
  std::string authority;
};

bool SplitUrl(const std::string& url, UrlParts& parts) {
  for (unsigned char c : url) {
    // Whatever a URL parser might read differently from this one is refused.
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  }
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  size_t end = url.find_first_of("/?#", sep + 3);
  parts.scheme = url.substr(0, sep);
  parts.authority =
      url.substr(sep + 3, end == std::string::npos ? std::string::npos : end - sep - 3);
  if (parts.authority.empty() || parts.authority.find('@') != std::string::npos) return false;
  for (std::string* s : {&parts.scheme, &parts.authority}) {
    std::transform(s->begin(), s->end(), s->begin(),
                   [](unsigned char c) { return std::tolower(c); });
  }
  // The default port is the same place as no port.
  const std::string default_port = parts.scheme == "https"  ? ":443"
                                   : parts.scheme == "http" ? ":80"
                                                            : "";
  if (!default_port.empty() && parts.authority.size() > default_port.size() &&
      parts.authority.compare(parts.authority.size() - default_port.size(), default_port.size(),
                              default_port) == 0) {
    parts.authority.resize(parts.authority.size() - default_port.size());
  }
  return true;
}

}  // namespace

OtpValues CurrentOtpValues() {
  std::lock_guard lock(g_otp_mutex);
  return g_otp;
}

void SetOtpValues(const OtpValues& values) {
  std::lock_guard lock(g_otp_mutex);
  g_otp = values;
}

void SetOtpRecoverCode(const std::string& code) {
  std::lock_guard lock(g_otp_mutex);
  g_otp.otpRecoverCode = code;
}

void SetOtpAccountName(const std::string& name) {
  std::lock_guard lock(g_otp_mutex);
  g_otp.accountName = name;
}

bool ResetRequired() { return g_reset_required.load(); }
void SetResetRequired(bool required) { g_reset_required.store(required); }

bool IsOnOrchestratorHost(const std::string& url, const std::string& auth_url) {
  UrlParts target;
  UrlParts orchestrator;
  return SplitUrl(url, target) && SplitUrl(auth_url, orchestrator) &&
         target.scheme == orchestrator.scheme && target.authority == orchestrator.authority;
}

void MapLoginError(const std::string& answer, uint32_t error, uint32_t status, EngineContext& ctx) {
  if (error != 0) {
    ReportSignInResult(ctx, error, FormatText(kMsgUnknownErrorU, {error}));
    return;
  }
  if (!answer.empty()) WriteLog(MaskJsonSecrets(answer, AnswerSecrets(answer)), kLogError);
  // A 400 answer's text is never shown.
  if (status != 400 && answer.find("message") != std::string::npos) {
    const std::string text = ResponseErrorText(answer);
    if (!text.empty()) {
      if (text.find("BindDevice") != std::string::npos) {
        SetOtpAccountName(UndoJsonEscapes(GetJsonString(answer, "accountName")));
      }
      // The result stays the status; only the window learns that the version is too low.
      ctx.resultCode = status;
      ctx.message = text;
      // lParam: the answer's own code, which the window decides on (1108, 1112, 1025, 401).
      ctx.Send(kWmSignInResult, IsVersionTooLowCode(answer) ? kResultVersionTooLow : status,
               GetJsonInt(answer, "code", 0), text);
      return;
    }
  }
  ReportSignInResult(ctx, status, FormatText(kMsgUnknownErrorD, {status}));
}

void PollAuthResult(const std::string& answer, const std::string& serial, EngineContext& ctx,
                    bool& repeat) {
  repeat = false;
  const std::string url = UndoJsonEscapes(GetJsonString(answer, "authResultCheckUrl"));
  const int requested_interval = GetJsonInt(answer, "authResultCheckInterval", 0);
  const int requested_times = GetJsonInt(answer, "authResultCheckTimes", 0);
  if (!IsOnOrchestratorHost(url, ctx.authUrl)) {
    WriteLogF(kLogError,
              "Refusing to poll the authentication result at %s: not the orchestrator's host",
              {EscapeJsonString(url)});
    ClearOtpFields(ctx);
    ReportSignInResult(ctx, kResultAuthResultUnparsable, kMsgAuthResultUnparsable);
    return;
  }
  const int interval =
      std::clamp(requested_interval, kMinPollIntervalSeconds, kMaxPollIntervalSeconds);
  const int times = std::min(requested_times, kMaxPollWaitSeconds / interval);
  if (times != requested_times || interval != requested_interval) {
    WriteLogF(kLogWarn, "Polling limited to %d times every %d s (asked: %d times every %d s)",
              {times, interval, requested_times, requested_interval});
  }

  CHttpClient client;
  for (int attempt = 0; attempt < times; ++attempt) {
    std::string bytes;
    uint32_t status = 0;
    const uint32_t error =
        client.PostRequest(url, "", bytes, status, ctx.customerId, serial, true, "type:windows");
    const std::string text = ResponseText(bytes);
    WriteLogF(kLogInfo, "Asynchronous authentication result: %s",
              {MaskJsonSecrets(text, AnswerSecrets(text))});
    if (error != 0 || status != 200) {
      MapLoginError(text, error, status, ctx);
      return;
    }
    if (GetJsonInt(text, "resultCode", -1) == 0) {
      repeat = true;
      return;
    }
    platform::CurrentPlatform().clock->SleepFor(std::chrono::seconds(interval));
  }
  ClearOtpFields(ctx);
  ReportSignInResult(ctx, kResultAsyncAuthTimeout, kMsgAsyncAuthTimeout);
}

void HandleLoginResult(uint32_t error, uint32_t status, const std::string& answer,
                       const std::string& serial, bool external, EngineContext& ctx,
                       std::string& request_id_for_poll, bool& repeat, LoginPage page) {
  repeat = false;
  request_id_for_poll.clear();
  // The answer's secrets, as far as the extractors read them, are known to the log before
  // anything about the answer is logged, on every path.
  for (const std::string& secret : AnswerSecrets(answer)) AddLogSecret(secret);
  if (error != 0 || status != 200) {
    ClearOtpFields(ctx);
    WriteLogIdPlain(249, kLogError);
    WriteLogId(kLogError, 250, {error, status});
    const std::string recover_code = GetJsonString(answer, "otpRecoverCode");
    if (!recover_code.empty()) {
      SetOtpRecoverCode(recover_code);
      SetSettingString("OtpRecover", recover_code);
    }
    MapLoginError(answer, error, status, ctx);
    return;
  }

  // Secrets are taken as far as the extractors read them, so that all of what the client keeps
  // is masked; values that are stored or shown stop at the end of their JSON string.
  const std::string token = GetJsonString(answer, "X-FH-AUTH-HEADER");
  const std::string phone = GetJsonStringField(answer, "phoneNumber");
  const std::string middle_token = GetJsonString(answer, "middleToken");
  const std::string poll_id = GetJsonString(answer, "requestIdForPoll");
  const std::string check_url = GetJsonString(answer, "authResultCheckUrl");
  const std::string otp_middle_token = GetJsonString(answer, "otpMiddleToken");
  const std::string otp_key = GetJsonString(answer, "otpKey");
  const std::string recover_code = GetJsonString(answer, "otpRecoverCode");
  const std::string account_name = UndoJsonEscapes(GetJsonStringField(answer, "accountName"));
  const std::string process_list = GetJsonStringField(answer, "windowsProcessNameExpression");
  const std::string os_list = RawCompositeValue(answer, "windowsVersionList");
  WriteLogId(
      kLogInfo, 246,
      {MaskJsonSecrets(answer, {token, middle_token, otp_middle_token, otp_key, recover_code})});

  if (!IsCodePage(page)) {
    std::lock_guard lock(g_otp_mutex);
    g_otp.otpMiddleToken = otp_middle_token;
    g_otp.otpKey = otp_key;
    g_otp.accountName = account_name;
  } else if (!recover_code.empty()) {
    SetOtpRecoverCode(recover_code);
  }

  // The answer's values are stored together, and the token with the account it belongs to: a
  // crash in between (or in the password-rule fetch below) must not leave a token stored
  // without its user name, or the next session would run under the previous user's name.
  SettingsBatch batch;
  batch.SetString("ProcessList", process_list);
  if (!process_list.empty()) WriteLogId(kLogInfo, 1243, {process_list});
  if (external && !account_name.empty()) batch.SetBinaryString("ThirdUser", account_name);
  if (!IsCodePage(page)) {
    batch.SetInt("EnableOuterAuth2", external ? 1 : 0);
    if (external && ctx.signInMethod == 1) {
      batch.SetString("LastSsoAuthMethod", "sso");
    } else if (external && ctx.signInMethod == 0) {
      batch.SetString("LastSsoAuthMethod", "dingding");
      if (!ctx.dingTalkId.empty()) batch.SetString("LastDingDingid", ctx.dingTalkId);
    }
  }
  batch.SetString("OsList", os_list);
  if (!os_list.empty()) WriteLogId(kLogInfo, 1267, {os_list});
  if (!middle_token.empty()) {
    ctx.phoneMiddleToken = middle_token;
    ctx.resultCode = kResultNotSupported;
    ctx.message = kNotSupported;
  }

  if (!token.empty()) {
    ClearOtpFields(ctx);
    WriteLogIdPlain(247, kLogInfo);
    batch.SetString("AuthToken", token);
    // A code not yet shown stays stored until the main window has shown it: a sign-in without
    // a new one (nothing in memory) must not write an empty one over it.
    if (const std::string code = CurrentOtpValues().otpRecoverCode; !code.empty())
      batch.SetString("OtpRecover", code);
    batch.SetInt("ShowChangePass", GetJsonBool(answer, "allowChangePass", 1) == 1 ? 1 : 0);
    if (!external && !ctx.userName.empty()) batch.SetString("Username", ctx.userName);
    if (!batch.Commit()) {
      // Not signed in: the token could not be kept.
      ReportSignInResult(ctx, kResultConfigNotSaved, kMsgRegistryNotSaved);
      return;
    }
    ctx.authToken = token;
    const bool reset_required = GetJsonBool(answer, "needResetPassword", 0) == 1;
    SetResetRequired(reset_required);
    if (reset_required) {
      CapturingSink capture(ctx.notifyWindow);
      if (!FetchPasswordRules(ctx.customerId, ctx.authUrl, &capture, kWmSignInResult,
                              ChangePasswordRules())) {
        ctx.resultCode = static_cast<uint32_t>(capture.code());
        ctx.message = !capture.text().empty() ? capture.text()
                                              : FormatText(kMsgUnknownErrorD, {capture.code()});
        return;
      }
    }
    ctx.resultCode = kResultSuccess;
    ctx.message.clear();
    ctx.Post(kWmSignInResult, kResultSuccess);
    return;
  }
  batch.Commit();
  if (!otp_middle_token.empty() && !IsCodePage(page)) {
    // The token is kept process-wide (above); the code page puts it back into the context
    // together with the typed code. The result code tells a host without a window.
    ClearOtpFields(ctx);
    SetOtpTokenLogin(1);
    ctx.resultCode = kResultOtpRequired;
    ctx.message = kMsgOtpRequired;
    ctx.Post(kWmOtpRequired, 0);
    return;
  }
  if (!phone.empty() || !middle_token.empty()) {
    ClearOtpFields(ctx);
    ctx.resultCode = kResultNotSupported;
    ctx.message = kNotSupported;
    WriteLogId(kLogInfo, 248, {phone});
    ctx.Send(kWmPhoneVerification, 0, 0, phone);
    return;
  }
  if (!poll_id.empty() && !check_url.empty() && !external) {
    request_id_for_poll = poll_id;
    PollAuthResult(answer, serial, ctx, repeat);
    return;
  }
  ClearOtpFields(ctx);
  ReportSignInResult(ctx, kResultAuthResultUnparsable, kMsgAuthResultUnparsable);
}

void ReportSignInResult(EngineContext& ctx, uint32_t code, const std::string& message) {
  ctx.resultCode = code;
  ctx.message = message;
  ctx.Post(kWmSignInResult, code);
}

}  // namespace veltrano
