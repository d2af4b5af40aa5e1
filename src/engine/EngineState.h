// Process-wide engine state shared by the engine interface, the main window and the engine's
// threads: connection step and mode, the engine lock, flags, events, the long-lived thread
// handles, and the parameters of the connect and disconnect workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace veltrano {

enum class ConnectionStep : int32_t {
  Disconnected = 0,
  Connected = 1,
  Connecting = 2,
  Disconnecting = 3,
};

enum class ConnectionMode : uint32_t {
  Native = 0,    // "NATIVE": the datapath run by the helper service
  Vcpe = 1,      // "VCPE": L2TP/IPsec through the dialer
  Dcpe = 2,      // "DCPE": L2TP/IPsec through the dialer
  Intranet = 3,  // inside the company network: heartbeats only
};

// "NATIVE", "VCPE", "DCPE", "intranet"; "unknown" for any other value.
const char* ConnectionModeName(uint32_t mode);
bool IsDialerMode(uint32_t mode);

enum ConnectReason : int32_t {
  kConnectByUser = 0,        // the user or the engine interface
  kReconnectOrdered = 1,     // the orchestrator ordered a reconnect
  kReconnectSwitchMode = 2,  // reconnect to switch connection mode
};

// Parameter of the connect worker.
struct ConnectRequest {
  std::atomic<uint32_t>* mode = nullptr;  // the worker writes the chosen ConnectionMode here
  std::string message;                    // failure text
  uint32_t result = 0;                    // 0 success
  int32_t reason = kConnectByUser;
};

class EngineThread;

// Parameter of the disconnect worker.
struct DisconnectRequest {
  bool clear_routes = true;         // dialer modes: remove the tunnel routes before hanging up
  bool notify_orchestrator = true;  // send "/disconnect"
  int32_t reason = 0;
  uint32_t mode = 0;
  std::shared_ptr<EngineThread> statistics_thread;  // to be waited for; may be null
};

// A Windows-style event on a mutex and a condition variable. A manual-reset event stays set
// until Reset; an auto-reset event wakes exactly one wait and clears itself.
class EngineEvent {
 public:
  enum class Kind { ManualReset, AutoReset };
  explicit EngineEvent(Kind kind) : kind_(kind) {}

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within `timeout` (an auto-reset event is consumed).
  bool Wait(std::chrono::milliseconds timeout);

 private:
  const Kind kind_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// For a wait on several engine events at once: every Set of any event moves the generation on.
// Read the generation, check the events, then wait for a change: a Set in between is not missed.
uint64_t EngineEventGeneration();
// True when the generation moved past `seen` within `timeout`.
bool WaitForEngineEventChange(uint64_t seen, std::chrono::milliseconds timeout);

// A long-lived engine thread (statistics, monitor) with an exit code. It is created suspended
// so its handle can be published before its body runs, and any number of threads may ask
// whether it has ended or wait for it with a bound.
class EngineThread {
 public:
  // Null when the system could not create the thread; *error is then its error code.
  static std::shared_ptr<EngineThread> Create(std::function<uint32_t()> body, uint32_t* error);
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  void Resume();
  bool IsRunning() const;
  // True when the thread ended within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) const;
  uint32_t ExitCode() const;  // meaningful once the thread ended
  // Waits up to `bound` for the end, then reaps the thread. False when it is still running (or
  // when called from the thread itself); the thread is then left alone.
  bool Join(std::chrono::milliseconds bound);
  // Lets a thread that did not stop in time go on by itself.
  void Release();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool resumed = false;
    bool cancelled = false;
    bool finished = false;
    uint32_t exit_code = 0;
  };
  EngineThread() = default;

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex join_mutex_;
  std::thread thread_;
};

// The engine lock: re-entrant (Connect calls Disconnect while holding it), with a timed try for
// the monitor thread, which must never block a Disconnect that waits for it. Lower-case
// members so std::unique_lock and std::lock_guard can hold it.
class EngineLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  // Polls rather than blocking in a timed wait: the rare caller (the monitor) needs no
  // precision, and plain try_lock is understood by every thread checker.
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!mutex_.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  std::recursive_mutex mutex_;
};

// Why a statistics loop ended. The loops set it just before they end; the monitor of the engine
// interface decides by it whether to reconnect, tear down, or do nothing.
enum LoopEndCause : int32_t {
  kLoopStopped = 0,           // the loop-stop event (a disconnect) or nothing recorded
  kLoopTunnelLost = 1,        // counters, agent, dialer state, adapter change, heartbeat time-out
  kLoopKickedOff = 2,         // the orchestrator ended the session (action 1)
  kLoopReconnectOrdered = 3,  // the orchestrator ordered a reconnect (action 4)
  kLoopSwitchMode = 4,        // the orchestrator asked for a mode switch at once (action 3)
  kLoopAuthRejected = 5,      // a heartbeat was answered 401
};

struct EngineState {
  std::atomic<int32_t> connection_step{static_cast<int32_t>(ConnectionStep::Disconnected)};
  std::atomic<uint32_t> connection_mode{static_cast<uint32_t>(ConnectionMode::Native)};

  EngineLock lock;

  std::atomic<bool> initialised{false};
  std::atomic<bool> reconnecting{false};
  std::atomic<bool> keep_monitoring{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> client_specified_mode{false};
  // Set when the datapath agent's wait ran out; cleared by the user's connect command. A second
  // time-out while it is set asks for a client-chosen mode next time.
  std::atomic<bool> agent_timed_out{false};

  // The datapath agent's two events are process-local here; the datapath stand-in sets them.
  EngineEvent connection_event{EngineEvent::Kind::ManualReset};  // "Global\ORCH_CONNECTION_EVENT"
  EngineEvent disconnection_event{
      EngineEvent::Kind::ManualReset};                        // "Global\ORCH_DISCONNECTION_EVENT"
  EngineEvent stop_event{EngineEvent::Kind::AutoReset};       // aborts a connect that waits
  EngineEvent loop_stop_event{EngineEvent::Kind::AutoReset};  // ends the statistics loop
  EngineEvent logout_event{EngineEvent::Kind::AutoReset};     // wakes the periodic checkers
  EngineEvent power_event{EngineEvent::Kind::ManualReset};

  // Counter reads that failed, counted by the statistics loops; the window resets it (0 at a
  // new session, -1 around sleep and session changes) and gives up reconnecting above 2.
  std::atomic<int32_t> tunnel_failure_count{0};
  // The datapath was stopped because the system slept; counter failures are ignored meanwhile.
  std::atomic<bool> stopped_for_sleep{false};
  // Milliseconds since 1970 of the last heartbeat; survives reconnects.
  std::atomic<int64_t> last_heartbeat_ms{0};
  // A diagnosis is running: a heartbeat's 401 is not acted upon meanwhile.
  std::atomic<bool> diagnosis_running{false};
  // Why the last statistics loop ended (LoopEndCause), for the engine interface's monitor,
  // which has no window to read the tunnel events.
  std::atomic<int32_t> loop_end_cause{0};

  // All six events as freshly created: clear.
  void CreateEvents();

  std::shared_ptr<EngineThread> StatisticsThread() const;
  void SetStatisticsThread(std::shared_ptr<EngineThread> thread);
  // Forgets the statistics thread only when it is still `thread`.
  void ForgetStatisticsThread(const std::shared_ptr<EngineThread>& thread);
  std::shared_ptr<EngineThread> MonitorThread() const;
  void SetMonitorThread(std::shared_ptr<EngineThread> thread);
  void ForgetMonitorThread(const std::shared_ptr<EngineThread>& thread);

 private:
  mutable std::mutex threads_mutex_;
  std::shared_ptr<EngineThread> statistics_thread_;
  std::shared_ptr<EngineThread> monitor_thread_;
};

// The process's engine state. Never destroyed, so a thread that outlives its owner never
// touches freed memory.
EngineState& Engine();

ConnectionStep CurrentConnectionStep();
void SetConnectionStep(ConnectionStep step);

}  // namespace veltrano
