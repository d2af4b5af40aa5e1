// The orchestrator's current notice (a service window, typically a server upgrade).
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// Bounds of the server's "noticeTime" (minutes between notice queries).
inline constexpr int kMinNoticeIntervalMinutes = 1;
inline constexpr int kMaxNoticeIntervalMinutes = 24 * 60;

struct OrchNotice {
  std::string customerId, serial;
  std::string id;  // empty: no notice
  std::string type = "upgrade";
  std::string templateName = "upgrade";
  std::string title, message;
  int64_t startTime = 0, endTime = 0, currentTime = 0;  // seconds since 1970
  std::string state = "run";

  bool Ended() const { return endTime < currentTime; }
};

struct NoticeQueryResult {
  bool found = false;
  bool completed = false;  // the request got status 200
};

// Queries "/upgradeNotice" next to `auth_url` and updates the process-wide notice.
NoticeQueryResult QueryNotice(const std::string& auth_url, const std::string& customer_id,
                              const std::string& serial);
OrchNotice CurrentNotice();
// Empties the notice's id, title, message, type, template and times (a request is under way).
void ClearCurrentNotice();

// Milliseconds of the last query (-1 before the first).
int64_t LastNoticeQueryTime();
void RecordNoticeQueryTime(int64_t millis);

}  // namespace veltrano
