/*
 * Loads a tenant's password rules from the orchestrator into one of two process-wide sets and
 * checks new passwords against them. FetchPasswordRules empties the set, asks the rule service and
 * refills the set through ParsePasswordRules, and CheckNewPassword then reads that set for each
 * typed password. A set that stays empty, as after a 404 or a failure, makes CheckNewPassword fall
 * back to a 64-unit length limit and a built-in mismatch text.
 */
#include "auth/PasswordRules.h"

#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/TextEncoding.h"
#include "foundation/TextUtils.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"

namespace veltrano {

namespace {

}  // namespace

// A function-local static, created on the first call and shared by every caller for the life of
// the process.
PasswordRuleSet& ForgotPasswordRules() {
  static PasswordRuleSet set;
  return set;
}

PasswordRuleSet& ChangePasswordRules() {
  static PasswordRuleSet set;
  return set;
}

// Splits the text from "firstPwdRule" to the end at each "},": {a},{b} gives {a} and then {b}. A
// piece that lost its closing brace gets one back.
std::vector<PasswordRule> ParsePasswordRules(const std::string& answer) {
  std::vector<PasswordRule> rules;
  std::string rest = GetJsonObjectListTextToEnd(answer, "firstPwdRule");
  while (!rest.empty()) {
    std::string object;
    size_t end = rest.find("},");
    if (end == std::string::npos) {
      object = rest;
      rest.clear();
    } else {
      object = rest.substr(0, end + 1);
      rest = rest.substr(end + 2);
    }
    if (object.empty() || object.back() != '}') object += "}";
    std::string pattern = UndoJsonEscapes(GetJsonStringList(object, "pwdRegularStr"));
    std::string message = GetJsonString(object, "clientName");
    // A rule needs both a pattern and a message; one lacking either is dropped without a log line.
    if (pattern.empty() || message.empty()) continue;
    // A broken pattern stays in the list and fails every password, with its own message.
    if (std::string reason; !IsValidRegex(pattern, &reason)) {
      WriteLogF(kLogError, "Invalid password rule pattern: %.200s (%s)", {pattern, reason});
    }
    rules.push_back({pattern, message});
  }
  return rules;
}

bool FetchPasswordRules(const std::string& customer_id, const std::string& base_url,
                        MessageSink* window, uint32_t failure_message, PasswordRuleSet& set,
                        const std::vector<std::string>& headers) {
  WriteLog("Begin to get password rules", kLogInfo);
  std::string url = JoinUrlPath(OrchestratorOrigin(base_url), "/api/mobile/v2/Cryptographic/rule");
  std::string body = FormatText("{\"customerId\":%s,\"clientType\":\"windows\",\"lang\":\"%s\"}",
                                {customer_id, UiLanguageParam()});
  WriteLog(body, kLogInfo);
  // Emptied before the request, so every false return and the 404 case leave no rules behind.
  set.rules.clear();
  set.confirmMessage.clear();

  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  // Up to three extra headers are sent; missing ones are passed as empty strings.
  auto header = [&](size_t i) { return i < headers.size() ? headers[i] : std::string(); };
  uint32_t error = client.PostRequest(url, body, bytes, status, customer_id, GetDeviceSerial(),
                                      true, header(0), header(1), header(2));
  // A 404 means the tenant has no rule service; the set stays empty and the call still returns
  // true.
  if (error == 0 && status == 404) return true;  // no rule service: no rules
  std::string answer = ResponseText(bytes);
  if (error != 0 || status != 200) {
    // The i18nKey branch sends the orchestrator code with its text. Otherwise the transport error,
    // or the status when there was none, is posted. With no window nothing is reported, but false
    // is still returned.
    if (bytes.size() > 6 && answer.find("i18nKey") != std::string::npos) {
      int code = GetJsonInt(answer, "code", 0);
      std::string text = code == 406 ? GetJsonString(answer, "i18nKey") : ResponseErrorText(answer);
      if (window) window->Send(failure_message, static_cast<uint64_t>(code), 0, text);
    } else if (window) {
      window->Post(failure_message, error != 0 ? error : status, 0);
    }
    return false;
  }
  WriteLog(answer, kLogInfo);
  set.confirmMessage = GetJsonString(answer, "confirmPwdSame");
  set.rules = ParsePasswordRules(answer);
  return true;
}

bool CheckNewPassword(const std::string& password, const std::string& confirmation,
                      const PasswordRuleSet& set, std::string& password_message,
                      std::string& confirm_message, bool had_password,
                      const std::string& missing_password_text) {
  password_message.clear();
  confirm_message.clear();
  // An empty password is flagged only after one had been typed; an untouched empty field passes.
  if (password.empty()) {
    if (had_password) password_message = missing_password_text;
  } else if (set.rules.empty()) {
    // Without rules only the length is checked, in UTF-16 units: 65 units fail and 64 pass.
    if (Utf8ToUtf16(password).size() > 64)
      password_message =
          LoadNumberedText(573).value_or("The password can be at most 64 characters long");
  } else {
    for (const auto& rule : set.rules) {
      // Server patterns only ever see passwords of a sane length.
      if (password.size() > kMaxRulePasswordLength || !RegexMatch(password, rule.pattern)) {
        password_message = rule.message;
        break;
      }
    }
  }
  // An empty confirmation is not compared. The server's mismatch text is used only when rules were
  // loaded and that text is non-empty.
  if (!confirmation.empty() && confirmation != password) {
    confirm_message = set.rules.empty() || set.confirmMessage.empty()
                          ? LoadNumberedText(1411).value_or("The two passwords do not match")
                          : set.confirmMessage;
  }
  return password_message.empty() && confirm_message.empty();
}

}  // namespace veltrano
