// The engine's reactions to what the system does around the tunnel: sleep and resume, session
// unlock, window activation and connectivity changes. The main window calls the handlers from
// its notifications; hosts without a window (the command-line client, the engine interface) let
// a SystemEventMonitor feed them from the platform's event sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/MessageSink.h"
#include "platform/Subscription.h"

namespace veltrano {

// Power broadcast event types and the session change type that are acted upon.
inline constexpr uint32_t kPowerSuspend = 4;          // the system is about to sleep
inline constexpr uint32_t kPowerResumeAutomatic = 7;  // the system woke up
inline constexpr uint32_t kSessionUnlock = 8;         // the user's session was unlocked

// How long a sleep may last before the datapath is stopped, how long after a resume it is
// restored, and how long the resume wait may take at most.
inline constexpr std::chrono::milliseconds kSleepStopDelay{10 * 60 * 1000};
inline constexpr std::chrono::milliseconds kResumeRestoreDelay{15000};
inline constexpr std::chrono::milliseconds kResumeWaitBound{60000};
// The main window's timer 1014 after an unlock.
inline constexpr std::chrono::milliseconds kUnlockRestoreDelay{25000};

// Suspend arms the sleep stop (unless "DisableStopDPWhenSleep" is 1), resume cancels it or, when
// the datapath was stopped, restores it after a while. Returns 1 (handled) for every event.
int32_t PowerBroadcast(uint32_t event);

// Only kSessionUnlock is acted upon: a datapath stopped for sleep is restored through the
// restore hook.
void SessionChange(uint32_t change);

// The main window became active (or was clicked active) and is not minimised: the notice check
// hook runs, and a datapath stopped for sleep is restored at once.
void WindowActivated(bool active, bool minimised);

// What the main window does on a connectivity change (WM_USER+32): when the adapter "ZORVIK"
// has a new interface index, the server and pop host routes are added through it again.
void ConnectivityReaction();

// Restoring a datapath stopped for sleep after an unlock. The main window installs its timer
// 1014 here (it restarts the datapath after 25 s). Without one (null, the default), a thread of
// this module waits kUnlockRestoreDelay on the platform clock and then, still connected in the
// datapath mode and stopped for sleep, clears the flag and sets the tunnel-failure count to -1,
// so the statistics loop's next counter failure counts as a lost tunnel and reconnects.
void SetDatapathRestoreHook(std::function<void()> hook);

// The orchestrator notice check on activation; the notices come with a later piece of the main
// window, which installs it. Null (the default): nothing.
void SetNoticeCheckHook(std::function<void()> hook);

// Stops and joins the sleep-stop, resume and restore threads (for Exit and tests). Waits are
// sliced, so this returns within a slice plus a datapath stop that is under way.
void StopSystemEventThreads();

// Feeds the handlers above from the platform's session and network event sources, for hosts
// without a main window. A missing source is logged once ("System events unavailable: <reason>")
// and the host runs on without those events.
class SystemEventMonitor {
 public:
  // `window` not null: connectivity changes are posted to it as WM_USER+32 and it runs
  // ConnectivityReaction on its own thread. Null: the reaction runs on the source's thread.
  explicit SystemEventMonitor(MessageSink* window = nullptr);
  ~SystemEventMonitor();
  SystemEventMonitor(const SystemEventMonitor&) = delete;
  SystemEventMonitor& operator=(const SystemEventMonitor&) = delete;

  // Subscribes to the sources; true when both deliver. Calling it again restarts.
  bool Start();
  // Ends the subscriptions (waits until no handler runs). Threads the handlers started keep
  // running; StopSystemEventThreads ends them.
  void Stop();

 private:
  MessageSink* window_;
  std::unique_ptr<platform::Subscription> session_;
  std::unique_ptr<platform::Subscription> connectivity_;
};

}  // namespace veltrano
