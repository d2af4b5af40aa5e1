/*
 * Starts the detached notice workers and counts them so the program can wait for them to end. A
 * shared counter under one mutex rises before each thread is created and falls when its body
 * returns, and WaitForNoticeWorkers wakes when it reaches zero. A second flag under the same mutex
 * lets only one activation check run at a time. Each worker calls QueryNotice, reads the resulting
 * CurrentNotice and posts one code to the window's sink.
 */
#include "auth/NoticeRequest.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "auth/OrchNotice.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"

namespace veltrano {

namespace {

std::mutex g_requests_mutex;
std::condition_variable g_idle;
int g_running = 0;
bool g_check_running = false;

// Runs `body` on a detached thread that the counter above keeps track of.
bool StartWorker(std::function<void()> body) {
  {
    // Counted before the thread exists, so a waiter can never see zero while a worker is about to
    // start.
    std::lock_guard lock(g_requests_mutex);
    ++g_running;
  }
  try {
    std::thread([body = std::move(body)] {
      body();
      std::lock_guard lock(g_requests_mutex);
      if (--g_running == 0) g_idle.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "AfxBeginThread failed, error code %d", {error.code().value()});
    std::lock_guard lock(g_requests_mutex);
    if (--g_running == 0) g_idle.notify_all();
    return false;
  }
  return true;
}

}  // namespace

bool StartNoticeRequest(const std::string& auth_url, const std::string& customer_id,
                        const std::string& serial, std::shared_ptr<MessageSink> sink,
                        uint32_t message, uint32_t code) {
  ClearCurrentNotice();
  return StartWorker([auth_url, customer_id, serial, sink, message, code] {
    const NoticeQueryResult result = QueryNotice(auth_url, customer_id, serial);
    const OrchNotice notice = CurrentNotice();
    // A failed query leaves a notice with the default type and state but found false, so it still
    // posts kNoticeNotFound.
    const bool running = result.found && notice.state == "run" && notice.type == "upgrade";
    if (sink) sink->Post(message, running ? code : kNoticeNotFound, 0);
  });
}

bool NoticeCheckDue(int64_t now_ms, int64_t last_query_ms, int64_t interval_minutes) {
  if (last_query_ms < 0 || now_ms < last_query_ms) return true;
  // The stored interval comes from the server: bounded, so minutes x 60000 cannot overflow.
  const int64_t minutes =
      std::clamp<int64_t>(interval_minutes, kMinNoticeIntervalMinutes, kMaxNoticeIntervalMinutes);
  // Example: an interval of 60 gives 3,600,000 ms; with the last query at 0, the check is due at
  // now 3,600,001 but not at 3,600,000.
  return now_ms - last_query_ms > minutes * 60000;
}

bool StartNoticeActivationCheck(std::shared_ptr<MessageSink> sink, uint32_t message) {
  // Nothing to ask before a session exists (no orchestrator, no customer).
  if (GetSettingString("AuthUrl").empty() || GetSettingString("CustomerId").empty()) return false;
  const int64_t interval = static_cast<int32_t>(GetSettingInt("QueryNoteInterval", 60));
  if (!NoticeCheckDue(CurrentTimeMillis(), LastNoticeQueryTime(), interval)) return false;
  {
    // One check at a time: activations come in bursts.
    std::lock_guard lock(g_requests_mutex);
    if (g_check_running) return false;
    g_check_running = true;
  }
  const bool started = StartWorker([sink, message] {
    const NoticeQueryResult result =
        QueryNotice(GetSettingString("AuthUrl"), GetSettingString("CustomerId"), GetDeviceSerial());
    // Recorded whatever the outcome, so a failed query also waits one interval before the next.
    RecordNoticeQueryTime(CurrentTimeMillis());
    const OrchNotice notice = CurrentNotice();
    if (result.found && notice.id != GetSettingString("UpgradeNoteId") &&
        notice.type == "upgrade" && !notice.Ended() && notice.state != "run" && sink)
      sink->Post(message, kNoticeActivationCode, 0);
    std::lock_guard lock(g_requests_mutex);
    g_check_running = false;
  });
  // A thread that never started cannot clear the flag itself.
  if (!started) {
    std::lock_guard lock(g_requests_mutex);
    g_check_running = false;
  }
  return started;
}

void WaitForNoticeWorkers() {
  std::unique_lock lock(g_requests_mutex);
  g_idle.wait(lock, [] { return g_running == 0; });
}

}  // namespace veltrano
