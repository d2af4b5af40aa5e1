#include "api/EngineApi.h"

#include <algorithm>
#include <mutex>

#include "auth/CredentialValidation.h"
#include "auth/Discovery.h"
#include "auth/ErrorResourceLoader.h"
#include "auth/LoginPage.h"
#include "engine/ConnectWorker.h"
#include "engine/DialerTunnel.h"
#include "engine/DisconnectWorker.h"
#include "engine/Prerequisites.h"
#include "engine/StatisticsLoops.h"
#include "engine/SystemEvents.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"
#include "session/EngineContext.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

using std::chrono::milliseconds;

// Exit code of a statistics loop that lost the tunnel.
constexpr uint32_t kStatisticsTunnelLost = 2;
constexpr int32_t kReasonEngineDisconnect = 5;
constexpr int32_t kReasonDisconnectWhileConnecting = 4;
constexpr int32_t kReasonOrderedReconnect = 6;
constexpr int32_t kReasonOrchestratorEnded = 7;
constexpr int32_t kReasonModeSwitch = 8;
constexpr milliseconds kMonitorLockSlice{200};
constexpr milliseconds kBackoffSlice{100};

std::mutex g_hooks_mutex;
EngineHooks g_hooks;
std::atomic<MessageSink*> g_notify_sink{nullptr};

// Init and Exit from different threads must not interleave.
std::mutex g_init_mutex;

EngineHooks Hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

// Characters as the user sees them: code points (invalid bytes count one each).
size_t CharacterCount(const std::string& text) {
  std::u16string units = Utf8ToUtf16(text);
  return static_cast<size_t>(std::count_if(units.begin(), units.end(), [](char16_t u) {
    return u < 0xDC00 || u > 0xDFFF;  // a low surrogate belongs to the unit before it
  }));
}

void Scrub(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

platform::Clock& EngineClock() { return *platform::CurrentPlatform().clock; }

// Sleeps up to `delay` in short slices; returns early once keep-monitoring is cleared.
void BackOff(milliseconds delay) {
  auto deadline = EngineClock().Steady() + delay;
  while (Engine().keep_monitoring && EngineClock().Steady() < deadline)
    EngineClock().SleepFor(kBackoffSlice);
}

// The connect worker, preceded by the check every connect needs: a stored session token.
uint32_t RunConnectWorker(ConnectRequest& request) {
  if (GetSettingString("AuthToken").empty()) {
    request.message = kMsgTokenMissing;
    request.result = kResultTokenMissing;
    return request.result;
  }
  if (ConnectWorker worker = Hooks().connect) {
    request.result = worker(request);
  } else {
    request.message = kMsgConnectNotAvailable;
    request.result = kResultNotSupported;
  }
  return request.result;
}

void RunDisconnectWorker(DisconnectRequest& request) {
  if (DisconnectWorker worker = Hooks().disconnect) {
    worker(request);
    return;
  }
  // Nothing to tear down without the teardown worker; the statistics thread still ends.
  if (request.statistics_thread && !request.statistics_thread->WaitFor(kStatisticsJoinBound))
    WriteLog("Wait status thread timeout", kLogWarn);
}

uint32_t RunStatisticsThread(std::atomic<uint32_t>* mode) {
  if (StatisticsLoop loop = Hooks().statistics) return loop(mode);
  // No counters to watch: run until told to stop, as the loops do.
  while (!Engine().loop_stop_event.Wait(milliseconds(2000))) {
  }
  return 0;
}

// Starts the statistics thread and publishes it before it runs. 0 or the system error.
uint32_t StartStatisticsThread() {
  EngineState& e = Engine();
  e.loop_end_cause = kLoopStopped;
  // A stop meant for the previous loop may still be set (that loop ended for another cause in
  // the same pass); the new loop must not take it for its own and end unmonitored.
  e.loop_stop_event.Reset();
  uint32_t error = 0;
  auto thread =
      EngineThread::Create([&e] { return RunStatisticsThread(&e.connection_mode); }, &error);
  if (!thread) return error != 0 ? error : kResultFunctionFailed;
  e.SetStatisticsThread(thread);
  thread->Resume();
  return 0;
}

// Reaps the statistics thread once it has ended; one that still runs is kept.
void ForgetEndedStatisticsThread(std::chrono::milliseconds bound) {
  EngineState& e = Engine();
  if (auto stats = e.StatisticsThread(); stats && stats->Join(bound))
    e.ForgetStatisticsThread(stats);
}

// Waits for the monitor thread with a bound. The monitor notices a cleared keep-monitoring flag
// within a fraction of a second, also while it waits for the engine lock, so the bound only
// matters when something below it hangs; the thread is then let go on alone.
void JoinMonitorThread() {
  EngineState& e = Engine();
  auto monitor = e.MonitorThread();
  if (!monitor) return;
  if (monitor->Join(kMonitorJoinBound)) {
    e.ForgetMonitorThread(monitor);
  } else {
    WriteLog("Monitor thread did not stop in time", kLogWarn);
  }
}

DisconnectRequest MakeDisconnectRequest(bool notify, int32_t reason) {
  EngineState& e = Engine();
  DisconnectRequest request;
  request.clear_routes = true;
  request.notify_orchestrator = notify;
  request.reason = reason;
  request.mode = e.connection_mode.load();
  request.statistics_thread = e.StatisticsThread();
  return request;
}

// The product's workers, for every hook nobody installed: the connect sequence without a
// window, the disconnect worker, the statistics loops and their counters, the dialer's hang-up and
// the DNS flush.
void RegisterEngineWorkers() {
  std::lock_guard lock(g_hooks_mutex);
  if (!g_hooks.connect)
    g_hooks.connect = [](ConnectRequest& request) { return RunConnectSequence(request, nullptr); };
  if (!g_hooks.hang_up_dialer) g_hooks.hang_up_dialer = HangUpTunnel;
  if (!g_hooks.flush_dns) g_hooks.flush_dns = FlushDnsCache;
  if (!g_hooks.disconnect)
    g_hooks.disconnect = [](DisconnectRequest& request) {
      RunDisconnectSequence(request, EngineNotifySink());
    };
  if (!g_hooks.statistics)
    g_hooks.statistics = [](std::atomic<uint32_t>* mode) {
      return veltrano::StatisticsThreadBody(mode, EngineNotifySink());
    };
  if (!g_hooks.counters)
    g_hooks.counters = [](int64_t& sent, int64_t& received) {
      return ReadTunnelCounters(Engine().connection_mode.load(), sent, received);
    };
}

}  // namespace

void SetEngineNotifySink(MessageSink* sink) { g_notify_sink = sink; }
MessageSink* EngineNotifySink() { return g_notify_sink.load(); }

EngineHooks SetEngineHooks(EngineHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  std::swap(g_hooks, hooks);
  return hooks;
}

int32_t Init(const std::optional<std::string>& log_file_path,
             const std::optional<std::string>& message_module) {
  std::lock_guard init_lock(g_init_mutex);
  EngineState& e = Engine();
  if (e.initialised) return 1;
  InitLog(message_module ? message_module->c_str() : nullptr);
  if (log_file_path && !log_file_path->empty()) SetLogFilePath(*log_file_path);
  // The events cannot fail to exist here; "creating" them means starting from clear ones.
  e.CreateEvents();
  RegisterEngineWorkers();
  // The orchestrator's error texts, for hosts that connect with a stored token.
  LoadCachedErrorResources();
  e.initialised = true;
  return 1;
}

void Exit() {
  std::lock_guard init_lock(g_init_mutex);
  EngineState& e = Engine();
  if (!e.initialised) return;
  // The threads stop before anything they use goes away: no more reconnects, the statistics
  // loop told to end, then both joined.
  e.keep_monitoring = false;
  std::lock_guard lock(e.lock);  // a connect or reconnect attempt in progress finishes first
  if (auto stats = e.StatisticsThread(); stats && stats->IsRunning()) e.loop_stop_event.Set();
  JoinMonitorThread();
  ForgetEndedStatisticsThread(kStatisticsJoinBound);
  if (e.StatisticsThread()) WriteLog("Statistics thread did not stop in time", kLogWarn);
  StopSystemEventThreads();
  e.initialised = false;
}

uint32_t ValidateUser(const std::string& customer_id, const std::string& user_name,
                      const std::string& password, std::string* message) {
  EngineContext ctx;
  // Discovery reads the customer ID as typed; it fills the orchestrator's own ID from the answer.
  ctx.customerId = customer_id;
  ctx.customerIdText = customer_id;
  ctx.userName = user_name;
  ctx.password = password;
  ctx.resultCode = 0;
  if (!message) return kResultInvalidParameter;
  message->clear();
  if (ctx.customerId.empty()) {
    *message = kMsgInvalidCustomerId;
    return kResultInvalidParameter;
  }
  if (size_t n = CharacterCount(ctx.userName); n < 1 || n > 30) {
    *message = kMsgInvalidUsername;
    return kResultInvalidParameter;
  }
  const size_t password_length = CharacterCount(ctx.password);
  if (password_length < 6 || password_length > 16) {
    *message = kMsgInvalidPassword;
    return kResultInvalidParameter;
  }

  // A host has no login window: run the whole password sign-in in one go.
  SetRediscoveryFlag(true);
  ValidateCredentialsOnPage(ctx, LoginPage::PasswordPage);
  Scrub(ctx.password);

  uint32_t result = ctx.resultCode;
  if (!ctx.message.empty()) *message = ctx.message;
  const bool signed_in =
      result == 0 && !ctx.authToken.empty() && GetSettingString("AuthToken") == ctx.authToken;
  if (!signed_in) {
    // The steps a window would take next cannot happen here; say so instead of succeeding.
    if (result == kResultOtpRequired) {
      *message = kMsgOtpRequired;
    } else if (result == kResultDatapathNotStarted) {
      *message = kMsgBrowserSignIn;
    } else if (result == 0) {
      result = kResultAuthResultUnparsable;
      if (message->empty()) *message = kMsgAuthResultUnparsable;
    }
    SetSettingString("Password", "");
    SetSettingString("AuthToken", "");
    return result;
  }
  message->clear();
  SetSettingString("Username", ctx.userName);
  // Only the length is kept, for the login window's password field.
  SetSettingString("Password", std::string(password_length, '*'));
  SetSettingString("CustomerId", ctx.customerId);
  SetSettingString("AuthUrl", ctx.authUrl);
  WriteDebugLog("Authorization succeeded");
  return result;
}

uint32_t Connect(std::string* message) {
  WriteLog("Start connecting", kLogInfo);
  if (!message) return kResultInvalidParameter;
  EngineState& e = Engine();
  if (e.reconnecting) {
    *message = kMsgAlreadyReconnecting;
    return kResultBusy;
  }
  std::lock_guard lock(e.lock);
  message->clear();
  // Checked under the lock: an Exit that got there first has already stopped the threads.
  if (!e.initialised) {
    *message = kMsgNotInitialised;
    return kResultNotReady;
  }
  switch (CurrentConnectionStep()) {
    case ConnectionStep::Connecting:
    case ConnectionStep::Disconnecting:
      *message = kMsgAlreadyConnecting;
      return kResultBusy;
    case ConnectionStep::Connected:
      *message = kMsgAlreadyConnected;
      return kResultBusy;
    case ConnectionStep::Disconnected:
      break;
  }

  SetConnectionStep(ConnectionStep::Connecting);
  ConnectRequest request;
  request.mode = &e.connection_mode;
  request.reason = kConnectByUser;
  uint32_t result = RunConnectWorker(request);
  if (result != 0) {
    if (!request.message.empty()) *message = request.message;
    SetConnectionStep(ConnectionStep::Disconnected);
    WriteLog("Connect end", kLogInfo);
    return result;
  }

  SetConnectionStep(ConnectionStep::Connected);
  WriteLog("Connected", kLogInfo);
  if (auto flush = Hooks().flush_dns) flush();
  e.client_specified_mode = false;
  result = StartStatisticsThread();
  if (result != 0) {
    *message = kMsgStatisticsThreadFailed;
  } else {
    e.keep_monitoring = true;
    // A monitor of an earlier session that did not stop in time goes on alone.
    if (auto old = e.MonitorThread()) {
      if (!old->Join(milliseconds(0))) old->Release();
      e.ForgetMonitorThread(old);
    }
    uint32_t error = 0;
    auto monitor = EngineThread::Create(MonitorThreadBody, &error);
    if (!monitor) {
      *message = kMsgMonitorThreadFailed;
      result = error != 0 ? error : kResultFunctionFailed;
    } else {
      e.SetMonitorThread(monitor);
      monitor->Resume();
    }
  }
  if (result != 0) {
    std::string scratch;
    Disconnect(&scratch);
  }
  WriteLog("Connect end", kLogInfo);
  return result;
}

uint32_t Disconnect(std::string* message) {
  WriteLog("Start disconnecting", kLogInfo);
  if (!message) return kResultInvalidParameter;
  EngineState& e = Engine();
  // Before the lock: a monitor about to reconnect gives up instead of holding the lock.
  e.keep_monitoring = false;
  std::lock_guard lock(e.lock);
  message->clear();
  uint32_t result = 0;
  switch (CurrentConnectionStep()) {
    case ConnectionStep::Disconnecting:
      *message = kMsgAlreadyDisconnecting;
      result = kResultBusy;
      break;
    case ConnectionStep::Disconnected:
      *message = kMsgAlreadyDisconnected;
      break;
    case ConnectionStep::Connected: {
      SetConnectionStep(ConnectionStep::Disconnecting);
      DisconnectRequest request = MakeDisconnectRequest(true, kReasonEngineDisconnect);
      if (request.statistics_thread && request.statistics_thread->IsRunning())
        e.loop_stop_event.Set();
      RunDisconnectWorker(request);
      if (IsDialerMode(request.mode)) EngineClock().SleepFor(milliseconds(2000));
      SetConnectionStep(ConnectionStep::Disconnected);
      break;
    }
    case ConnectionStep::Connecting: {
      SetConnectionStep(ConnectionStep::Disconnecting);
      e.stop_event.Set();
      DisconnectRequest request = MakeDisconnectRequest(false, kReasonDisconnectWhileConnecting);
      if (IsDialerMode(request.mode)) {
        if (auto hang_up = Hooks().hang_up_dialer) hang_up();
      }
      if (request.statistics_thread && request.statistics_thread->IsRunning())
        e.loop_stop_event.Set();
      RunDisconnectWorker(request);
      SetConnectionStep(ConnectionStep::Disconnected);
      break;
    }
  }
  JoinMonitorThread();
  ForgetEndedStatisticsThread(milliseconds(0));
  WriteLog("Disconnect end", kLogInfo);
  return result;
}

int32_t GetConnectionStep() { return Engine().connection_step.load(); }

int32_t CheckStatus(int64_t* bytes_sent, int64_t* bytes_received) {
  if (bytes_sent) *bytes_sent = 0;
  if (bytes_received) *bytes_received = 0;
  if (!bytes_sent || !bytes_received) return 0;
  CountersSource source = Hooks().counters;
  if (!source) return 0;
  int64_t sent = 0, received = 0;
  if (!source(sent, received)) return 0;
  *bytes_sent = sent;
  *bytes_received = received;
  return 1;
}

namespace {

// What the monitor does once a statistics loop has ended.
enum class MonitorAction { kNothing, kReconnect, kReconnectOrdered, kSwitchMode, kEndSession };

MonitorAction ActionAfterLoop(uint32_t exit_code, int32_t cause) {
  switch (cause) {
    case kLoopKickedOff:
    case kLoopAuthRejected:
      // The orchestrator ended the session: reconnecting would only be refused again.
      return MonitorAction::kEndSession;
    case kLoopReconnectOrdered:
      return MonitorAction::kReconnectOrdered;
    case kLoopSwitchMode:
      return MonitorAction::kSwitchMode;
    default:
      return exit_code == kStatisticsTunnelLost ? MonitorAction::kReconnect
                                                : MonitorAction::kNothing;
  }
}

// Takes the engine lock for the monitor without ever blocking a Disconnect that waits for the
// monitor: Disconnect clears keep-monitoring before it asks for the lock.
bool LockForMonitor(std::unique_lock<EngineLock>& lock) {
  while (!lock.try_lock_for(kMonitorLockSlice)) {
    if (!Engine().keep_monitoring) return false;
  }
  return true;
}

// The orchestrator ended the session (kick-off, rejected token): the tunnel comes down with
// the orchestrator told, and the token is forgotten so the host signs in again.
void EndSessionByOrchestrator() {
  EngineState& e = Engine();
  std::unique_lock lock(e.lock, std::defer_lock);
  if (!LockForMonitor(lock)) return;
  if (!e.keep_monitoring) return;
  WriteLog("Session ended by the orchestrator", kLogWarn);
  if (CurrentConnectionStep() == ConnectionStep::Connected) {
    SetConnectionStep(ConnectionStep::Disconnecting);
    DisconnectRequest request = MakeDisconnectRequest(true, kReasonOrchestratorEnded);
    RunDisconnectWorker(request);
    SetConnectionStep(ConnectionStep::Disconnected);
  }
  SetSettingString("AuthToken", "");
  e.keep_monitoring = false;
}

}  // namespace

uint32_t MonitorThreadBody() {
  EngineState& e = Engine();
  WriteLog("Start monitor thread", kLogInfo);
  auto stats = e.StatisticsThread();
  if (!stats) {
    WriteLog("Exit because of no statics thread", kLogInfo);
    return 0;
  }
  while (stats) {
    if (stats->IsRunning()) {
      // Waited for in slices: after Disconnect cleared keep-monitoring there is nothing left to
      // watch for, and Disconnect is waiting for this thread.
      while (!stats->WaitFor(milliseconds(500))) {
        if (!e.keep_monitoring) {
          WriteLog("Monitor thread exit", kLogInfo);
          return 0;
        }
      }
      WriteLog("Statistics thread stopped", kLogInfo);
    }
    const uint32_t exit_code = stats->ExitCode();
    const int32_t cause = e.loop_end_cause.exchange(kLoopStopped);
    stats->Join(milliseconds(0));
    e.ForgetStatisticsThread(stats);
    if (!e.keep_monitoring) break;
    switch (ActionAfterLoop(exit_code, cause)) {
      case MonitorAction::kReconnect:
        WriteLog("Before reconnect", kLogInfo);
        ReconnectRoutine();
        break;
      case MonitorAction::kReconnectOrdered:
        WriteLog("Before reconnect", kLogInfo);
        ReconnectRoutine(kReasonOrderedReconnect, kReconnectOrdered);
        break;
      case MonitorAction::kSwitchMode:
        WriteLog("Before reconnect", kLogInfo);
        e.client_specified_mode = true;
        ReconnectRoutine(kReasonModeSwitch, kReconnectSwitchMode);
        break;
      case MonitorAction::kEndSession:
        EndSessionByOrchestrator();
        break;
      case MonitorAction::kNothing:
        break;
    }
    stats = e.StatisticsThread();
  }
  WriteLog("Monitor thread exit", kLogInfo);
  return 0;
}

void ReconnectRoutine(int32_t disconnect_reason, int32_t connect_reason) {
  EngineState& e = Engine();
  std::unique_lock lock(e.lock, std::defer_lock);
  if (!LockForMonitor(lock)) return;
  e.reconnecting = true;
  uint32_t last = 0;
  milliseconds delay{1000};
  while (e.keep_monitoring) {
    WriteLog("Reconnect", kLogInfo);
    if (CurrentConnectionStep() == ConnectionStep::Connected) {
      SetConnectionStep(ConnectionStep::Disconnecting);
      DisconnectRequest request = MakeDisconnectRequest(true, disconnect_reason);
      RunDisconnectWorker(request);
    }
    SetConnectionStep(ConnectionStep::Connecting);
    ConnectRequest request;
    request.mode = &e.connection_mode;
    request.reason = connect_reason;
    last = RunConnectWorker(request);
    if (last != 0) {
      SetConnectionStep(ConnectionStep::Disconnected);
      // Stopped by a disconnect; or no token, or one the orchestrator rejected, so that another
      // attempt cannot succeed.
      if (last == kResultBusy || IsUnrecoverableConnectResult(last)) {
        WriteLogF(kLogWarn, "Reconnect given up, result %u", {last});
        break;
      }
      BackOff(delay);
      delay = std::min(delay * 2, milliseconds(30000));
      // Later attempts are the engine's own, whatever started the first: a fresh request of
      // reason 0, and the teardown of an ordinary disconnect.
      disconnect_reason = kReasonEngineDisconnect;
      connect_reason = kConnectByUser;
      continue;
    }
    e.client_specified_mode = false;
    SetConnectionStep(ConnectionStep::Connected);
    WriteLog("Connect", kLogInfo);
    if (auto flush = Hooks().flush_dns) flush();
    if (StartStatisticsThread() != 0) {
      WriteLog(kMsgStatisticsThreadFailed, kLogError);
      DisconnectRequest undo = MakeDisconnectRequest(true, kReasonEngineDisconnect);
      RunDisconnectWorker(undo);
      SetConnectionStep(ConnectionStep::Disconnected);
    }
    break;
  }
  e.reconnecting = false;
}

}  // namespace veltrano
