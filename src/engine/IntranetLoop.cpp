/*
 * Runs the intranet mode's loop. Each pass waits on the loop-stop event, takes a heartbeat turn,
 * then checks whether the client's address or adapter changed. A Loop copies the timing, the
 * heartbeat settings, the failure time-out and the last connect values once, when it is built, so
 * later changes do not reach a running loop. Transport failures end the loop as a lost tunnel once
 * they outlast the time-out. An address change ends it only if it still stands after the
 * persistence period.
 */
#include "engine/IntranetLoop.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/ActionSequence.h"
#include "engine/AdapterChange.h"
#include "engine/ConnectWorker.h"
#include "engine/EngineState.h"
#include "engine/Heartbeat.h"
#include "engine/ProcessCompliance.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"

namespace veltrano {

namespace {

// Guards g_timing between SetIntranetLoopTiming and the copy each Loop takes when it is built.
std::mutex g_timing_mutex;
IntranetLoopTiming g_timing;
std::atomic<bool> g_recheck{false};
// Set by the first failed watch request and never cleared, so the warning appears once per
// process, not once per loop.
std::atomic<bool> g_no_watch_logged{false};

IntranetLoopTiming CurrentTiming() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

// max("HeartbeatTimeout" - 20000, 40000), with the server's value bounded.
int64_t FailureTimeoutMs() {
  // Stored unsigned from the server's signed value, as "HeartbeatInterval" is: -1 is -1.
  int64_t configured = static_cast<int32_t>(GetSettingInt("HeartbeatTimeout", 120000));
  // Only the upper bound is applied here; small or negative values fall to the 40000 ms floor
  // below. Examples: 120000 gives 100000; -1 gives 40000; 5000000 is capped to 3600000 and gives
  // 3580000.
  if (configured > kMaxIntranetHeartbeatTimeoutMs) {
    WriteLogF(kLogWarn, "Heartbeat timeout %d ms is out of range, using %d ms",
              {configured, kMaxIntranetHeartbeatTimeoutMs});
    configured = kMaxIntranetHeartbeatTimeoutMs;
  }
  return std::max(configured - 20000, kMinIntranetFailureTimeoutMs);
}

class Loop {
 public:
  explicit Loop(MessageSink* sink)
      : timing_(CurrentTiming()),
        heartbeat_(PrepareHeartbeat(static_cast<uint32_t>(ConnectionMode::Intranet), sink)),
        timeout_ms_(FailureTimeoutMs()) {
    // The connect-time address and adapter are the baseline AdapterChanged compares against for
    // the loop's whole life.
    const ConnectValues values = LastConnectValues();
    address_ = values.internal_ip;
    adapter_index_ = values.adapter_index;
  }

  uint32_t Run();

 private:
  void Post(uint64_t code) {
    if (heartbeat_.sink) heartbeat_.sink->Post(kWmTunnelEvent, code, 0);
  }
  // Used both by the heartbeat time-out and by an address change that still stands.
  uint32_t TunnelLost() {
    Post(kTunnelLost);
    Engine().loop_end_cause = kLoopTunnelLost;
    return 2;
  }
  void ArmWatch();
  std::optional<uint32_t> Heartbeat();
  std::optional<uint32_t> Actions(const std::string& answer);
  std::optional<uint32_t> WatchAddress();

  const IntranetLoopTiming timing_;
  HeartbeatLoop heartbeat_;
  const int64_t timeout_ms_;
  std::string address_;
  int32_t adapter_index_ = -1;
  std::unique_ptr<platform::AddressChangeWatch> watch_;

  // failures_ is reset only by a 200 answer; first_failure_ms_ marks the start of the current run
  // of failures.
  int failures_ = 0;
  int64_t first_failure_ms_ = 0;
  // Once a change is seen, the loop stops waiting for notifications until kAddressChangePersistMs
  // has passed since change_ms_.
  bool change_pending_ = false;
  int64_t change_ms_ = 0;
};

// Asks for the next notification only when none is outstanding, so it can be called after every
// check. A watch that cannot be armed is dropped, and from then on only g_recheck triggers a
// check.
void Loop::ArmWatch() {
  if (!watch_ || watch_->Pending()) return;
  if (!watch_->Request()) {
    // Without notifications only the connectivity reaction's re-checks remain.
    if (!g_no_watch_logged.exchange(true))
      WriteLog("Address change notifications are not available", kLogWarn);
    watch_.reset();
  }
}

// Only kick-off and reconnect are acted on here; other codes are just logged. A kick-off whose
// answer has subnetIpChange set becomes a reconnect whose reason is the answer's text in the UI
// language.
std::optional<uint32_t> Loop::Actions(const std::string& answer) {
  std::string sequence = BuildActionSequence(answer, true);
  LogActionSequence(heartbeat_, sequence, answer);
  while (!sequence.empty()) {
    const NextActionResult next = NextAction(sequence, answer);
    if (next.code == kActionNone) continue;
    LogAction(heartbeat_, next.code, next.object);
    if (next.code == kActionKickOff) {
      // The orchestrator found the client outside the company network: connect again.
      if (GetJsonBool(answer, "subnetIpChange", 0) == 1) {
        const bool chinese = UiLanguage() == kLangChineseSimplified;
        return ReconnectOrdered(
            heartbeat_,
            GetJsonString(answer, chinese ? "mobileDetectFailed" : "mobileDetectFailedEn"));
      }
      return KickOffSession(heartbeat_, ActionReasonText(next.object));
    }
    if (next.code == kActionReconnect)
      return ReconnectOrdered(heartbeat_, ActionReasonText(next.object));
  }
  return std::nullopt;
}

std::optional<uint32_t> Loop::Heartbeat() {
  if (!TakeHeartbeatTurn(heartbeat_)) return std::nullopt;
  const HeartbeatAnswer answer = SendHeartbeat(heartbeat_);
  if (answer.ok()) {
    failures_ = 0;
    CheckLogRequest(heartbeat_, answer.headers);
    if (auto end = Actions(answer.body)) return end;
    UpdateProcessRequirement(answer.body, heartbeat_.sink);
    return std::nullopt;
  }
  // Only a transport error raises the count and, on the first one, starts the clock. Once a run
  // has begun, any failed heartbeat checks the elapsed time. Example: first error at t=0 with a
  // 100000 ms time-out; the first failed heartbeat after t=100000 ends the loop.
  if (answer.error != 0 && ++failures_ == 1) first_failure_ms_ = CurrentTimeMillis();
  if (failures_ > 0) {
    const int64_t since = CurrentTimeMillis() - first_failure_ms_;
    if (since > timeout_ms_) {
      WriteDebugLogF("heartBeatFailedTimes %d timeoutInterval %d current %d",
                     {failures_, timeout_ms_, since});
      WriteLogId(kLogError, 1321);
      return TunnelLost();
    }
  }
  // Failures still within the time-out get the 401 rule.
  return HeartbeatRejected(heartbeat_, answer.body);
}

std::optional<uint32_t> Loop::WatchAddress() {
  // After the persistence period the change is checked again, with false as the third argument. A
  // change that still stands loses the tunnel; otherwise the pending state clears.
  if (change_pending_) {
    if (CurrentTimeMillis() - change_ms_ <= kAddressChangePersistMs) return std::nullopt;
    if (AdapterChanged(adapter_index_, address_, false)) return TunnelLost();
    change_pending_ = false;
    return std::nullopt;
  }
  const bool fired = watch_ && watch_->Wait(timing_.address_wait);
  // exchange clears the request, so one RequestIntranetAddressRecheck causes one check.
  const bool recheck = g_recheck.exchange(false);
  if (!fired && !recheck) return std::nullopt;
  if (AdapterChanged(adapter_index_, address_, true)) {
    WriteLogId(kLogInfo, 584);
    change_ms_ = CurrentTimeMillis();
    Post(kTunnelAdapterChanged);
    change_pending_ = true;
  }
  ArmWatch();
  return std::nullopt;
}

uint32_t Loop::Run() {
  // Preset so the cause reads as stopped until some path records another.
  Engine().loop_end_cause = kLoopStopped;
  platform::NetworkEvents* events = platform::CurrentPlatform().network_events;
  if (events) watch_ = events->WatchAddresses();
  ArmWatch();
  if (platform::Clock* clock = platform::CurrentPlatform().clock)
    clock->SleepFor(timing_.first_wait);

  uint32_t result = 0;
  while (true) {
    if (timing_.each_pass) timing_.each_pass();
    // Besides watching for a stop, this wait paces the loop: each pass waits up to stop_wait (2000
    // ms by default) before the heartbeat turn.
    if (Engine().loop_stop_event.Wait(timing_.stop_wait)) {
      WriteDebugLogId(1313);
      Engine().loop_end_cause = kLoopStopped;
      break;
    }
    if (auto end = Heartbeat()) {
      result = *end;
      break;
    }
    if (auto end = WatchAddress()) {
      result = *end;
      break;
    }
  }
  // The watch is cancelled before release on every exit path.
  if (watch_) watch_->Cancel();
  watch_.reset();
  WriteLogId(kLogInfo, 338);
  return result;
}

}  // namespace

uint32_t IntranetLoop(MessageSink* sink) {
  Loop loop(sink);
  return loop.Run();
}

void RequestIntranetAddressRecheck() { g_recheck = true; }

// Only loops built after this call see the new timing; a running Loop keeps its copy.
IntranetLoopTiming SetIntranetLoopTiming(IntranetLoopTiming timing) {
  std::lock_guard lock(g_timing_mutex);
  IntranetLoopTiming previous = std::move(g_timing);
  g_timing = std::move(timing);
  return previous;
}

}  // namespace veltrano
