/*
 * Turns a failed orchestrator answer into "code text" by trying, in order, the answer's own
 * message pair, the error-resource tables for the UI language, a numbered text for 1007 and the
 * plain message; a 401 reason code can then replace that text with a keyword. Transport errors get
 * a fixed time-out text or a generic one with the code.
 */
#include "session/ResponseErrors.h"

#include "foundation/FormatText.h"
#include "foundation/JsonText.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "session/ErrorResources.h"

namespace veltrano {

std::string ResponseErrorText(const std::string& answer) {
  if (answer.empty()) return {};
  int code = GetJsonInt(answer, "code", -1);
  // A missing "code" reads as -1, so the answer is not taken for an error and nothing is shown.
  if (code == -1) return {};
  bool chinese = UiLanguage() == kLangChineseSimplified;
  if (code == 1999) {
    std::string message = GetJsonString(answer, "message");
    // Only the first sentence is kept: "Busy. Retry later" gives "1999 Busy"; with no '.', find
    // yields npos and the whole message stays.
    return FormatText("%d %s", {code, message.substr(0, message.find('.'))});
  }
  std::string message = GetJsonString(answer, "message");
  std::string message_cn = GetJsonString(answer, "message_cn");
  if (!message.empty() && !message_cn.empty()) {
    // The orchestrator's own texts are final: no reason keyword replaces them, so a 401 that
    // explains itself is shown, not taken for a kick-off or a device binding.
    return FormatText("%d %s", {code, chinese ? message_cn : message});
  }
  std::string version = GetJsonString(answer, "errorResourceVersion");
  std::string url = GetJsonString(answer, "errorResourceDownloadUrl");
  // A refresh is asked for only when both fields are present and the advertised version differs
  // from the stored "OrchErroResVersion" or either language table is empty.
  if (!version.empty() && !url.empty()) {
    auto tables = CurrentErrorResourceTables();
    if (version != GetSettingString("OrchErroResVersion") || tables.english.empty() ||
        tables.chinese.empty())
      RefreshErrorResources(version, url);
  }
  std::string text = LookupErrorResource(code, chinese).value_or("");
  if (text.empty()) {
    if (code == 1007) text = LoadNumberedText(577).value_or("");
    if (text.empty()) text = message;
  }
  if (code == 401) {
    int reason = GetJsonInt(answer, "invalidReasonCode", -1);
    // A missing "mobileBindDevice" counts as bound, so only an explicit false gives "BindDevice",
    // and only when none of the reason codes 1, 3 or 5 matched.
    bool bind_device = GetJsonBool(answer, "mobileBindDevice", 1) != 0;
    if (reason == 1)
      text = "ChangePass";
    else if (reason == 3)
      text = "OrchKickOff";
    else if (reason == 5)
      text = "LdapConfigChange";
    else if (!bind_device)
      text = "BindDevice";
  }
  return text.empty() ? std::string() : FormatText("%d %s", {code, text});
}

bool IsVersionTooLowCode(const std::string& answer) {
  int code = GetJsonInt(answer, "code", -1);
  return code != -1 && IsVersionTooLow(code);
}

std::string NetworkErrorText(uint32_t error) {
  if (error == 12002 || error == 12007 || error == 12029)
    return "Request time out.The network or the server might be unavailable";
  return FormatText("Authentication failed with code=%u", {error});
}

}  // namespace veltrano
