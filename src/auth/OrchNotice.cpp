/*
 * Fetches the orchestrator's notice and keeps the latest one, plus the time of the last query, in
 * globals under one mutex. QueryNotice builds a fresh notice for each call and replaces the stored
 * one whole after both a failed and a successful request. It leaves the stored notice untouched
 * only when the customer ID is refused. Readers get copies through CurrentNotice, and the query
 * time is written only by RecordNoticeQueryTime, never by QueryNotice.
 */
#include "auth/OrchNotice.h"

#include <algorithm>
#include <mutex>

#include "auth/Discovery.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "session/OrchestratorUrls.h"

namespace veltrano {

namespace {

std::mutex g_notice_mutex;
OrchNotice g_notice;
int64_t g_last_query = -1;

}  // namespace

NoticeQueryResult QueryNotice(const std::string& auth_url, const std::string& customer_id,
                              const std::string& serial) {
  NoticeQueryResult result;
  OrchNotice notice;
  notice.customerId = customer_id;
  notice.serial = serial;
  // The ID goes into the body unquoted as a JSON number, so anything but digits is refused before
  // any request, and the stored notice stays as it was.
  if (!IsNumericCustomerId(customer_id)) {
    WriteLogF(kLogError, "Query note skipped: customer ID %s is not numeric", {customer_id});
    return result;
  }
  std::string base = auth_url.substr(0, auth_url.rfind('/'));
  std::string body = FormatText("{\"customerId\":%s,\"model\":\"windows\",\"sn\":\"%s\"}",
                                {customer_id, EscapeJsonString(serial)});
  WriteLog("Query note", kLogInfo);
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  uint32_t error =
      client.PostRequest(base + "/upgradeNotice", body, bytes, status, customer_id, serial, true);
  std::string answer = ResponseText(bytes);
  if (error != 0 || status != 200) {
    WriteLogIdPlain(1605, kLogError);
    WriteDebugLogId(284, {error, answer, status});
    std::lock_guard lock(g_notice_mutex);
    // The stored notice becomes one with an empty id, so readers see no notice after a failed
    // request.
    g_notice = notice;
    return result;
  }
  WriteLogIdPlain(275, kLogInfo);
  WriteLog(answer, kLogInfo);
  result.completed = true;
  notice.id = GetJsonString(answer, "id");
  // A status-200 answer without "id" is completed but not found, and the interval setting is then
  // left as it was.
  if (!notice.id.empty()) {
    bool chinese = UiLanguage() == kLangChineseSimplified;
    notice.type = GetJsonString(answer, "type", "upgrade");
    notice.templateName = GetJsonString(answer, "template", "upgrade");
    // Minutes; a negative or huge value would make the period endless or the queries constant.
    const int interval = std::clamp(GetJsonInt(answer, "noticeTime", 60), kMinNoticeIntervalMinutes,
                                    kMaxNoticeIntervalMinutes);
    SetSettingInt("QueryNoteInterval", static_cast<uint32_t>(interval));
    notice.state = GetJsonString(answer, "state", "run");
    notice.title = GetJsonString(answer, chinese ? "title_zh" : "title_en");
    notice.message = GetJsonString(answer, chinese ? "message_zh" : "message_en");
    notice.startTime = GetJsonInt64(answer, "startTime");
    notice.endTime = GetJsonInt64(answer, "endTime");
    notice.currentTime = GetJsonInt64(answer, "currentTime");
    result.found = true;
  }
  std::lock_guard lock(g_notice_mutex);
  g_notice = notice;
  return result;
}

OrchNotice CurrentNotice() {
  std::lock_guard lock(g_notice_mutex);
  return g_notice;
}

void ClearCurrentNotice() {
  std::lock_guard lock(g_notice_mutex);
  g_notice.id.clear();
  g_notice.title.clear();
  g_notice.message.clear();
  g_notice.type.clear();
  g_notice.templateName.clear();
  g_notice.startTime = 0;
  g_notice.endTime = 0;
}

int64_t LastNoticeQueryTime() {
  std::lock_guard lock(g_notice_mutex);
  return g_last_query;
}

void RecordNoticeQueryTime(int64_t millis) {
  std::lock_guard lock(g_notice_mutex);
  g_last_query = millis;
}

}  // namespace veltrano
