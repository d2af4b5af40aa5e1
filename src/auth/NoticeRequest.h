// The workers that fetch the orchestrator's notice for a window: the request after a failure
// that met status 502, and the check when the main window is activated. Both run off the
// caller's thread and report through the window's message sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

// The code a notice request posts when no running upgrade notice was found.
inline constexpr uint32_t kNoticeNotFound = 4000;
// The code the activation check posts with the window's result message.
inline constexpr uint32_t kNoticeActivationCode = 24531;

// Clears the notice record, then on a worker thread queries the notice (AuthUrl next to
// `auth_url`) and posts (message, code, 0) to `sink` when a running "upgrade" notice was found,
// else (message, kNoticeNotFound, 0). False (logged "AfxBeginThread") when no thread started.
bool StartNoticeRequest(const std::string& auth_url, const std::string& customer_id,
                        const std::string& serial, std::shared_ptr<MessageSink> sink,
                        uint32_t message, uint32_t code);

// Whether the activation check queries again: never queried (`last_query_ms` < 0), the clock went
// back, or more than `interval_minutes` (clamped to the notice bounds) passed since the last query.
bool NoticeCheckDue(int64_t now_ms, int64_t last_query_ms, int64_t interval_minutes);

// The main window's activation check: when NoticeCheckDue for now and the setting
// "QueryNoteInterval", starts a worker that queries with "AuthUrl", "CustomerId" and the serial,
// records the query time and posts (message, kNoticeActivationCode, 0) for a notice not shown
// before ("UpgradeNoteId"), of type "upgrade", not ended and not in the state "run".
// True when a worker was started.
bool StartNoticeActivationCheck(std::shared_ptr<MessageSink> sink, uint32_t message);

// Waits until the workers started above have ended (program end, tests).
void WaitForNoticeWorkers();

}  // namespace veltrano
