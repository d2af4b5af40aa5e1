/*
 * Asks the orchestrator whether an upgrade exists and reports the answer to the caller's report
 * window. The URL is derived from the sign-in URL's origin, and the request is a form post
 * carrying the customer ID and the device serial. A transport error, a status other than 200, or
 * an errorInfo field ends the check with a failure message, followed by kWmUpgradeInfo with 1.
 * Otherwise the JSON fills an UpgradeInfo. Without a URL, kWmUpgradeInfo with 0 is posted. With
 * one, the window receives the info's address, and its answer sets takesOver.
 */
#include "upgrade/UpgradeCheck.h"

#include <algorithm>

#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/TextUtils.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"

namespace veltrano {

namespace {

void PostUpgradeMessage(const UpgradeCheckRequest& r, uint32_t message, uint64_t wparam, std::string text = {}) {
  // Without a report window every message is dropped and the check only logs.
  if (r.reportWindow) r.reportWindow->Post(message, wparam, 0, std::move(text));
}

std::string TransportReason(uint32_t error) {
  // Three specific transport errors get a numbered text when that text loads; anything else is
  // shown as its decimal number.
  uint32_t id = error == 12007 ? 1299 : error == 12002 ? 1301 : error == 12029 ? 1131 : 0;
  if (id != 0) {
    if (auto text = LoadNumberedText(id)) return *text;
  }
  return FormatText("%u", {error});
}

}  // namespace

std::string UpgradeCheckUrl(const std::string& auth_url) {
  const std::string origin = OrchestratorOrigin(auth_url);
  // The request carries the customer ID and the serial: never to a host guessed from the text.
  if (origin.empty() || origin == auth_url) return {};
  return JoinUrlPath(origin, "s/mobile/v1/upgrade");
}

UpgradeCheckResult RunUpgradeCheck(const UpgradeCheckRequest& r) {
  UpgradeCheckResult result;
  const std::string url = UpgradeCheckUrl(r.authUrl);
  if (url.empty()) {
    WriteLogIdPlain(371, kLogError);
    PostUpgradeMessage(r, kWmUpgradeFailed, 400);
    return result;
  }
  std::string body = "customerId=" + FormEncode(r.customerId) +
                     "&type=Custom&model=windows&version=" + FormEncode(r.currentVersion);
  WriteLogId(kLogInfo, 372, {url, body});
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  uint32_t error =
      client.PostRequest(url, body, bytes, status, r.customerId, GetDeviceSerial(), false);
  std::string answer = ResponseText(bytes);

  if (error != 0 || status != 200) {
    // A transport error is explained through TransportReason; otherwise the HTTP status itself is
    // the reason.
    std::string reason = error != 0 ? TransportReason(error) : FormatText("%u", {status});
    WriteLogId(kLogError, 375, {reason});
    WriteDebugLogId(250, {error, status});
    // When error is 0 and the answer contains a message with extractable text, that text is sent
    // with the status; otherwise only the code goes along, the error if one occurred and otherwise
    // the status.
    if (r.reportErrors && r.reportWindow) {
      if (error == 0 && answer.find("message") != std::string::npos) {
        std::string text = ResponseErrorText(answer);
        if (!text.empty())
          r.reportWindow->Send(kWmUpgradeFailed, status, 0, text);
        else
          PostUpgradeMessage(r, kWmUpgradeFailed, status);
      } else {
        PostUpgradeMessage(r, kWmUpgradeFailed, error != 0 ? error : status);
      }
    }
    // This message goes out whether or not errors are reported, so the window always learns that
    // the check ended.
    PostUpgradeMessage(r, kWmUpgradeInfo, 1);
    return result;
  }

  std::string error_info = GetJsonString(answer, "errorInfo");
  // An errorInfo field in a 200 answer is also a failure, reported with code 406 and the answer's
  // message, or with numbered text 410 formatted with 406.
  if (!error_info.empty()) {
    WriteLog(error_info, kLogError);
    std::string text =
        answer.find("message") != std::string::npos ? ResponseErrorText(answer) : std::string();
    if (text.empty())
      text =
          FormatText(LoadNumberedText(410).value_or("Authentication failed with code=%d"), {406});
    if (r.reportWindow) r.reportWindow->Send(kWmUpgradeFailed, 406, 0, text);
    PostUpgradeMessage(r, kWmUpgradeInfo, 1);
    return result;
  }

  UpgradeInfo& info = result.info;
  bool chinese = UiLanguage() == kLangChineseSimplified;
  info.currentVersion = r.currentVersion;
  info.newVersion = GetJsonString(answer, "version");
  info.releaseNote =
      UnescapeNewlines(GetJsonString(answer, chinese ? "releaseNote" : "releaseNoteEn"));
  // A missing checkingPeriod defaults to 600 before it is clamped to the allowed range in minutes.
  info.checkingPeriod = std::clamp(GetJsonInt(answer, "checkingPeriod", 600),
                                   kMinCheckingPeriodMinutes, kMaxCheckingPeriodMinutes);
  info.url = GetJsonString(answer, "url");
  info.checksum = GetJsonString(answer, "checksum");
  std::string min_version = GetJsonString(answer, "minVersion");
  // Forced only when both versions are known and the current one compares lower than minVersion;
  // an empty value on either side means no force.
  info.force = !min_version.empty() && !info.currentVersion.empty() &&
               CompareVersions(info.currentVersion, min_version) == -1;
  info.newer = !info.newVersion.empty() && !info.currentVersion.empty() &&
               CompareVersions(info.currentVersion, info.newVersion) == -1;
  info.ignore = GetJsonBool(answer, "ignore", 0) == 1;
  info.fromMainWindow = r.fromMainWindow;
  WriteLog(info.releaseNote, kLogDebug);
  result.ok = true;
  // A check without an installer URL still succeeds (ok is true) but leaves hasInstaller false.
  if (info.url.empty()) {
    PostUpgradeMessage(r, kWmUpgradeInfo, 0);
    return result;
  }
  result.hasInstaller = true;
  WriteDebugLogId(374, {info.force ? 1 : 0, info.newer ? 1 : 0, info.checkingPeriod,
                        info.ignore ? 1 : 0, info.url});
  if (info.newer)
    WriteLogId(kLogInfo, 1259, {info.newVersion});
  else
    WriteLogIdPlain(1257, kLogInfo);
  if (r.reportWindow)
    result.takesOver =
        r.reportWindow->Send(kWmUpgradeInfo, 0, reinterpret_cast<int64_t>(&info)) != 0;
  return result;
}

}  // namespace veltrano
