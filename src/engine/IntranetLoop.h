// The statistics loop of the intranet mode: no tunnel, so its only jobs are the heartbeat (with
// the intranet body and a failure time-out) and the watch of the client's address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/MessageSink.h"

namespace veltrano {

// Runs until the loop-stop event, a heartbeat time-out or an action; returns the loop result
// (2 when the session is to be reconnected or was ended by the orchestrator, else 0).
uint32_t IntranetLoop(MessageSink* sink);

// The connectivity reaction asks the running intranet loop to check the address again.
void RequestIntranetAddressRecheck();

// Heartbeat failures are tolerated this long at least, from the first failure of a run.
inline constexpr int64_t kMinIntranetFailureTimeoutMs = 40000;
// "HeartbeatTimeout" is kept at or below this (milliseconds).
inline constexpr int64_t kMaxIntranetHeartbeatTimeoutMs = 3600000;
// An address change that still stands after this long ends the loop.
inline constexpr int64_t kAddressChangePersistMs = 15000;

// The loop's real-time waits. The failure time-out and the address-change persistence are
// measured on the platform clock, so tests move that instead of waiting.
struct IntranetLoopTiming {
  std::chrono::milliseconds first_wait{2000};   // on the platform clock, before the first pass
  std::chrono::milliseconds stop_wait{2000};    // on the loop-stop event, once per pass
  std::chrono::milliseconds address_wait{200};  // for an address-change notification
  std::function<void()> each_pass;              // tests: called at the start of every pass
};

// Tests only: replaces the timing for loops started afterwards; returns the previous one.
IntranetLoopTiming SetIntranetLoopTiming(IntranetLoopTiming timing);

}  // namespace veltrano
