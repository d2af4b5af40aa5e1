#include "engine/SystemEvents.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ConnectWorker.h"
#include "engine/DispatchPipe.h"
#include "engine/EngineState.h"
#include "engine/HelperService.h"
#include "engine/IntranetLoop.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"

namespace veltrano {

namespace {

// Waits are sliced so a stop request, a resume and a test clock are all seen promptly.
constexpr std::chrono::milliseconds kPollSlice{50};

// Time on the platform clock since construction. The monotonic clock stands still while the
// machine sleeps and the wall clock runs on, so the larger of the two is what the sleep took.
class ClockSpan {
 public:
  ClockSpan()
      : clock_(platform::CurrentPlatform().clock),
        steady_start_(clock_->Steady()),
        wall_start_(clock_->Now()) {}
  std::chrono::milliseconds Elapsed() const {
    auto steady =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Steady() - steady_start_);
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - wall_start_);
    return std::max(steady, wall);
  }

 private:
  platform::Clock* clock_;
  std::chrono::steady_clock::time_point steady_start_;
  std::chrono::system_clock::time_point wall_start_;
};

// A thread of this module; `done` is set as its very last step, after it let go of the lock,
// so a finished one can be joined while the lock is held.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// The threads this module starts, and what their starters decide by.
struct ModuleState {
  std::mutex mutex;
  std::condition_variable cv;  // wakes the sliced waits when `cancel` is set
  bool cancel = false;
  std::vector<Worker> workers;

  // The sleep stop has not decided yet (neither its due time nor a resume has come).
  bool sleep_waiting = false;
  // It decided to stop the datapath and is doing so.
  bool sleep_stopping = false;
  // A resume came while the sleep stop was waiting or stopping: it starts the resume wait itself
  // once the flag is set, so the resume is not lost.
  bool resume_seen = false;
  // When the pending sleep stop was armed, and whether its resume came after the due time.
  std::optional<ClockSpan> sleep_armed;
  bool resumed_after_due = false;
  bool resume_running = false;
  bool restore_running = false;

  std::function<void()> restore_hook;
  std::function<void()> notice_hook;
};

// Never destroyed: a thread that outlives static destruction must not touch freed memory.
ModuleState& State() {
  static ModuleState* state = new ModuleState();
  return *state;
}

bool ConnectedInMode(ConnectionMode mode) {
  return CurrentConnectionStep() == ConnectionStep::Connected &&
         Engine().connection_mode.load() == static_cast<uint32_t>(mode);
}

enum class TimerResult { kFired, kBoundReached, kCancelled };

// A timer due `delay` after `armed` on the platform clock, waited for at most `bound` of real
// time (so a clock that stands still never holds the thread for ever). Timers are armed by their
// starters, so a thread that starts late still counts from the event.
TimerResult WaitTimer(const ClockSpan& span, std::chrono::milliseconds delay,
                      std::chrono::milliseconds bound) {
  ModuleState& s = State();
  const auto real_end = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(s.mutex);
  while (true) {
    if (s.cancel) return TimerResult::kCancelled;
    if (span.Elapsed() >= delay) return TimerResult::kFired;
    if (std::chrono::steady_clock::now() >= real_end) return TimerResult::kBoundReached;
    s.cv.wait_for(lock, kPollSlice);
  }
}

void ClearStoppedForSleep() {
  Engine().stopped_for_sleep = false;
  // The next counter failure then counts as a lost tunnel, and the reconnect gets a full budget.
  Engine().tunnel_failure_count = -1;
}

void StartWorkerLocked(std::function<void()> body) {
  ModuleState& s = State();
  for (auto it = s.workers.begin(); it != s.workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = s.workers.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  s.workers.push_back({std::thread([body = std::move(body), done] {
                         body();
                         done->store(true);
                       }),
                       done});
}

void ResumeBody(const ClockSpan& armed) {
  TimerResult result = WaitTimer(armed, kResumeRestoreDelay, kResumeWaitBound);
  if (result == TimerResult::kFired) {
    if (Engine().stopped_for_sleep) {
      WriteLogId(kLogNotice, 1653, {kBrandAdapter});
      ClearStoppedForSleep();
    }
  } else if (result == TimerResult::kBoundReached) {
    WriteDebugLog("Waiting for resume event timeout");
  }
  std::lock_guard lock(State().mutex);
  State().resume_running = false;
}

void StartResumeThreadLocked() {
  ModuleState& s = State();
  if (s.cancel || s.resume_running) return;  // a pending wait clears the flag as well
  s.resume_running = true;
  StartWorkerLocked([armed = ClockSpan()] { ResumeBody(armed); });
}

void StopDatapathForSleep() {
  if (!ConnectedInMode(ConnectionMode::Native)) return;
  // Neither answer changes anything: the datapath is to be down either way.
  ProcessDispatchPipe().StopDatapath();
  std::string message;
  HelperStopDataPath(message);
  Engine().stopped_for_sleep = true;
  WriteLogId(kLogWarn, 1652, {kBrandAdapter});
}

void SleepStopBody(const ClockSpan& armed) {
  ModuleState& s = State();
  bool due = false;
  while (true) {
    bool event = Engine().power_event.Wait(kPollSlice);
    // Decided under the lock: a suspend that reset the event meanwhile keeps this wait going.
    std::lock_guard lock(s.mutex);
    if (s.cancel) {
      s.sleep_waiting = false;
      s.sleep_armed.reset();
      return;
    }
    if (event && Engine().power_event.IsSet()) {
      due = s.resumed_after_due;
    } else if (armed.Elapsed() >= kSleepStopDelay) {
      due = true;
    } else {
      continue;
    }
    s.sleep_waiting = false;
    s.sleep_armed.reset();
    s.sleep_stopping = due;
    if (!due) {
      WriteDebugLog("Received stop waiting event");
      s.resume_seen = false;
      return;
    }
    break;
  }
  StopDatapathForSleep();

  std::lock_guard lock(s.mutex);
  s.sleep_stopping = false;
  if (s.resume_seen && Engine().stopped_for_sleep) {
    WriteLog("Start Timer to start DP", kLogInfo);
    StartResumeThreadLocked();
  }
  s.resume_seen = false;
}

void RestoreBody(const ClockSpan& armed) {
  if (WaitTimer(armed, kUnlockRestoreDelay, kUnlockRestoreDelay + kResumeWaitBound) ==
          TimerResult::kFired &&
      ConnectedInMode(ConnectionMode::Native) && Engine().stopped_for_sleep) {
    WriteLog("The session is unlocked and start DataPath", kLogInfo);
    WriteLogId(kLogNotice, 1653, {kBrandAdapter});
    ClearStoppedForSleep();
  }
  std::lock_guard lock(State().mutex);
  State().restore_running = false;
}

void StartRestore() {
  ModuleState& s = State();
  std::function<void()> hook;
  {
    std::lock_guard lock(s.mutex);
    hook = s.restore_hook;
    if (!hook) {
      if (s.cancel || s.restore_running) return;  // one pending restore is enough
      s.restore_running = true;
      StartWorkerLocked([armed = ClockSpan()] { RestoreBody(armed); });
      return;
    }
  }
  hook();
}

}  // namespace

int32_t PowerBroadcast(uint32_t event) {
  if (GetSettingInt("DisableStopDPWhenSleep", 0) == 1) return 1;
  ModuleState& s = State();
  if (event == kPowerSuspend) {
    WriteDebugLogId(1650);
    if (CurrentConnectionStep() != ConnectionStep::Connected || Engine().stopped_for_sleep)
      return 1;
    WriteLog("Start Timer to stop DP", kLogInfo);
    std::lock_guard lock(s.mutex);
    if (s.sleep_stopping) return 1;  // the datapath is being stopped for sleep already
    // Reset before the thread starts, so a resume that arrives before it runs is not lost.
    Engine().power_event.Reset();
    s.resume_seen = false;
    if (s.cancel || s.sleep_waiting) return 1;  // a pending stop keeps its due time
    s.sleep_waiting = true;
    s.resumed_after_due = false;
    s.sleep_armed.emplace();
    StartWorkerLocked([armed = *s.sleep_armed] { SleepStopBody(armed); });
  } else if (event == kPowerResumeAutomatic) {
    WriteDebugLogId(1651);
    std::lock_guard lock(s.mutex);
    Engine().power_event.Set();
    if (s.sleep_waiting || s.sleep_stopping) {
      // A resume after the due time means the machine slept through it: the timer would have
      // woken it first.
      if (s.sleep_waiting && s.sleep_armed)
        s.resumed_after_due = s.sleep_armed->Elapsed() >= kSleepStopDelay;
      s.resume_seen = true;  // the sleep stop decides first, then starts the resume wait
    } else if (Engine().stopped_for_sleep) {
      WriteLog("Start Timer to start DP", kLogInfo);
      StartResumeThreadLocked();
    }
  }
  return 1;
}

void SessionChange(uint32_t change) {
  if (change != kSessionUnlock) return;
  WriteLog("Received system session unlock message", kLogInfo);
  if (!ConnectedInMode(ConnectionMode::Native) || !Engine().stopped_for_sleep) return;
  WriteLog("Start Timer to restore DP", kLogInfo);
  StartRestore();
}

void WindowActivated(bool active, bool minimised) {
  if (!active || minimised) return;
  std::function<void()> notices;
  {
    std::lock_guard lock(State().mutex);
    notices = State().notice_hook;
  }
  if (notices) notices();
  if (!ConnectedInMode(ConnectionMode::Native) || !Engine().stopped_for_sleep) return;
  WriteLogId(kLogNotice, 1653, {kBrandAdapter});
  WriteLog("Restore DP when active", kLogInfo);
  ClearStoppedForSleep();
}

void ConnectivityReaction() {
  platform::RouteHelper* routes = platform::CurrentPlatform().route_helper;
  if (!routes) return;
  int32_t index = -1;
  if (routes->GetInterfaceIndex(1, kBrandAdapter, index) < 0 || index == -1) return;

  const int32_t pinned = PinnedInterfaceIndex();
  if (index != pinned) {
    WriteDebugLogId(1609, {pinned, index});
    AddServerHostRoutes(GetSettingString("AuthUrl"));
    if (ConnectedInMode(ConnectionMode::Intranet)) RequestIntranetAddressRecheck();
  }

  // The address fetch extends the same list on the statistics thread.
  auto pop_lock = LockPopRoutes();
  ConnectValues values = LastConnectValues();
  if (!values.pop_routes_enabled || !ConnectedInMode(ConnectionMode::Native) ||
      index == values.pop_route_index || values.pop_routes.empty())
    return;
  WriteDebugLogId(1607, {values.pop_route_index, index});
  platform::HResult hr = routes->DeleteHostRoutes(values.pop_routes, 0);
  if (hr < 0)
    WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X",
              {"DeleteHostRoutes", hr});
  int32_t added_index = -1;
  hr = routes->AddHostRoutes(values.pop_routes, kBrandAdapter, added_index);
  if (hr < 0 && hr != platform::kHrAlreadyExists) {
    // Left recorded with the old index, so the next change tries again.
    WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X", {"AddHostRoutes", hr});
    return;
  }
  SetPopRoutes(values.pop_routes, added_index >= 0 ? added_index : index);
}

void SetDatapathRestoreHook(std::function<void()> hook) {
  std::lock_guard lock(State().mutex);
  State().restore_hook = std::move(hook);
}

void SetNoticeCheckHook(std::function<void()> hook) {
  std::lock_guard lock(State().mutex);
  State().notice_hook = std::move(hook);
}

void StopSystemEventThreads() {
  ModuleState& s = State();
  {
    std::lock_guard lock(s.mutex);
    s.cancel = true;
  }
  s.cv.notify_all();
  // The sleep stop may hand over to a resume wait as it ends: take the threads until none is left.
  while (true) {
    std::vector<Worker> workers;
    {
      std::lock_guard lock(s.mutex);
      workers.swap(s.workers);
    }
    if (workers.empty()) break;
    for (Worker& w : workers)
      if (w.thread.get_id() != std::this_thread::get_id()) w.thread.join();
  }
  std::lock_guard lock(s.mutex);
  s.sleep_waiting = s.sleep_stopping = s.resume_seen = s.resumed_after_due = false;
  s.sleep_armed.reset();
  s.resume_running = s.restore_running = false;
  s.cancel = false;
}

SystemEventMonitor::SystemEventMonitor(MessageSink* window) : window_(window) {}

SystemEventMonitor::~SystemEventMonitor() { Stop(); }

bool SystemEventMonitor::Start() {
  Stop();
  const platform::Platform& p = platform::CurrentPlatform();
  std::vector<std::string> missing;

  if (!p.session_events) {
    missing.push_back("no session event source");
  } else {
    std::string reason;
    session_ = p.session_events->Subscribe(
        [](platform::SessionEvent event) {
          switch (event) {
            case platform::SessionEvent::Suspend:
              PowerBroadcast(kPowerSuspend);
              break;
            case platform::SessionEvent::Resume:
              PowerBroadcast(kPowerResumeAutomatic);
              break;
            case platform::SessionEvent::Unlock:
              SessionChange(kSessionUnlock);
              break;
          }
        },
        &reason);
    if (!session_) missing.push_back(reason.empty() ? "session events cannot be had" : reason);
  }

  if (!p.network_events) {
    missing.push_back("no network event source");
  } else {
    MessageSink* window = window_;
    connectivity_ = p.network_events->OnConnectivityChanged([window] {
      if (window)
        window->Post(kWmConnectivityChanged, 0, 0);
      else
        ConnectivityReaction();
    });
    if (!connectivity_) missing.push_back("connectivity changes cannot be had");
  }

  if (missing.empty()) return true;
  std::string text;
  for (const std::string& why : missing) text += (text.empty() ? "" : "; ") + why;
  WriteLog("System events unavailable: " + text, kLogWarn);
  return false;
}

void SystemEventMonitor::Stop() {
  session_.reset();
  connectivity_.reset();
}

}  // namespace veltrano
