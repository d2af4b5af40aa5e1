/*
 * Carries a session's end through three stages. EndSession, on the window's thread, flags the stop
 * and captures the threads, step, mode and reason in a record. RunEndOfSession wakes the waiters,
 * tears the tunnel down through the disconnect worker, deletes the host routes and posts the
 * session-ended message. RestartAfterSession uses the reason to choose between exiting, starting
 * the installer, or relaunching the program with a "-logout" command line split into words. The
 * waits and the installer starter sit under one mutex and are copied out before use, so no lock is
 * held while waiting or launching.
 */
#include "engine/EndSession.h"

#include <cerrno>
#include <mutex>

#include "engine/DialerTunnel.h"
#include "engine/DisconnectWorker.h"
#include "engine/FilterConfig.h"
#include "engine/ProcessCompliance.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

// These are disconnect reasons, numbered apart from end reasons: end reason 5 becomes disconnect
// reason 4, and every other end reason becomes 3.
constexpr int32_t kDisconnectReasonEndOfSession = 3;
constexpr int32_t kDisconnectReasonCancelConnection = 4;

std::mutex g_end_mutex;  // the waits and the installer starter
EndOfSessionWaits g_end_waits;
InstallerStarter g_installer_starter;

// The worker works from a copy, so a later SetEndOfSessionWaits does not change the waits of a run
// already under way.
EndOfSessionWaits CurrentWaits() {
  std::lock_guard lock(g_end_mutex);
  return g_end_waits;
}

// Reasons 8, 10, 11 and anything above 15 have no line and give null, and callers skip logging
// them. Reason 5 always has a line, so EndSession logs it without a check.
const char* ReasonLogLine(int32_t reason) {
  switch (reason) {
    case 0:
      return "Reason: tray exit";
    case 1:
      return "Reason: logout";
    case 2:
      return "Reason: upgrade";
    case 3:
      return "Reason: outer message";
    case 4:
      return "Reason: UI token invalid";
    case 5:
      return "Reason: cancel connection";
    case 6:
      return "Reason: no checked process";
    case 7:
      return "Reason: change password";
    case 9:
      return "Reason: invalid process expression";
    case 12:
      return "Reason: system version does not meet the requirements";
    case 13:
      return "Reason: agent token invalid";
    case 14:
      return "Reason: orch kick out";
    case 15:
      return "Reason: LDAP configuration change";
    default:
      return nullptr;
  }
}

// Only in these steps can a tunnel be up or coming up; RunEndOfSession starts a disconnect
// sequence only when the recorded step is one of them.
bool IsSessionStep(int32_t step) {
  return step == static_cast<int32_t>(ConnectionStep::Connected) ||
         step == static_cast<int32_t>(ConnectionStep::Connecting);
}

// Gives up the single-instance channel and the sign-in guard before another copy starts.
void ReleaseInstanceHandles() {
  const platform::Platform& facilities = platform::CurrentPlatform();
  if (facilities.instance_channel) facilities.instance_channel->StopListening();
  if (facilities.sign_in_guard) facilities.sign_in_guard->Release();
}

}  // namespace

// The routes are forgotten even when the helper is missing or its call fails, so they are never
// tried again.
void DeleteSessionHostRoutes() {
  const std::string routes = HostRoutesToDelete();
  WriteLog("Router to delete:" + routes, kLogInfo);
  if (routes.empty()) return;
  if (auto* helper = platform::CurrentPlatform().route_helper) {
    const platform::HResult hr = helper->DeleteHostRoutes(routes, 0);
    if (hr < 0)
      WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X",
                {"DeleteHostRoutes", hr});
  }
  ForgetHostRoutes();
}

EndOfSessionRecord EndSession(int32_t reason, std::shared_ptr<EngineThread> connect_thread,
                              const EndSessionWindowSteps& window) {
  EngineState& e = Engine();
  if (reason == kEndReasonCancelConnection) {
    WriteDebugLog(ReasonLogLine(reason));
  } else {
    WriteDebugLogId(361);
    if (window.kill_connect_timer) window.kill_connect_timer();
    if (const char* line = ReasonLogLine(reason)) WriteDebugLog(line);
  }
  // The flag is set before the step changes, so a running connect stops at its next check.
  e.stop_requested = true;
  // The step is read once. The record keeps this value, not Disconnecting, so the worker can still
  // tell that a tunnel was up.
  const int32_t step = e.connection_step.load();
  if (IsSessionStep(step)) SetConnectionStep(ConnectionStep::Disconnecting);
  if (window.close_secondary_windows) window.close_secondary_windows();

  EndOfSessionRecord record;
  record.connect_thread = std::move(connect_thread);
  record.statistics_thread = e.StatisticsThread();
  record.step = step;
  record.mode = e.connection_mode.load();
  record.reason = reason;
  return record;
}

EndOfSessionWaits SetEndOfSessionWaits(EndOfSessionWaits waits) {
  std::lock_guard lock(g_end_mutex);
  std::swap(g_end_waits, waits);
  return waits;
}

void RunEndOfSession(const EndOfSessionRecord& record, MessageSink* sink) {
  EngineState& e = Engine();
  const EndOfSessionWaits waits = CurrentWaits();
  const bool cancel = record.reason == kEndReasonCancelConnection;
  const bool dialer = IsDialerMode(record.mode);
  WriteDebugLogId(357);

  // A cancel does not signal logout, because the session goes on.
  if (!cancel) e.logout_event.Set();
  // Wakes a connect that waits for the datapath agent or polls a gateway.
  e.stop_event.Set();

  if (dialer) {
    const FilterState filter = CurrentFilterState();
    ClearTunnelRoutes(false, {filter.white_set, filter.black_set, filter.route_mode});
    HangUpTunnel();
  }

  bool connect_left_running = false;
  if (record.connect_thread) {
    // Join returns false when the bound expires, and the thread is then left running.
    connect_left_running = !record.connect_thread->Join(waits.connect_bound);
    WriteDebugLogId(358);
    if (connect_left_running) WriteLog("The connect thread did not stop in time", kLogWarn);
  }
  // Nobody consumed the stop event when no connect was waiting; left set, it would stop the
  // next connect of a session that goes on (reason 5) at its first wait.
  if (!connect_left_running) e.stop_event.Reset();

  if (IsSessionStep(record.step)) {
    WriteDebugLogId(359);
    DisconnectRequest request;
    request.clear_routes = true;
    request.mode = record.mode;
    request.statistics_thread = record.statistics_thread;
    if (cancel) {
      // On a cancel the statistics loop is told to stop only while its thread runs; a full end
      // always sets the event.
      if (record.statistics_thread && record.statistics_thread->IsRunning())
        e.loop_stop_event.Set();
      request.notify_orchestrator = false;
      request.reason = kDisconnectReasonCancelConnection;
    } else {
      e.loop_stop_event.Set();
      request.notify_orchestrator = true;
      request.reason = kDisconnectReasonEndOfSession;
    }
    RunDisconnectSequence(request, sink);
    // The dialer pause comes after the whole disconnect sequence, including the notification.
    if (dialer) platform::CurrentPlatform().clock->SleepFor(waits.dialer_settle);
    WriteDebugLogId(360);
  }

  if (cancel) return;  // the session goes on without a tunnel
  DeleteSessionHostRoutes();
  // The reason posted is the end reason, not the disconnect reason.
  if (sink) sink->Post(kWmSessionEnded, static_cast<uint64_t>(record.reason), 0);
}

// For example, reason 3 (outer message) and reason 0 fall to kExit, reason 2 starts the installer,
// and reason 5 does nothing.
SessionRestart RestartKind(int32_t reason) {
  switch (reason) {
    case 1:
    case 4:
    case 6:
    case 7:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
      return SessionRestart::kOwnExecutable;
    case kEndReasonUpgrade:
      return SessionRestart::kInstaller;
    case kEndReasonCancelConnection:
      return SessionRestart::kNone;
    default:
      return SessionRestart::kExit;
  }
}

bool ClearsPassword(int32_t reason) {
  switch (reason) {
    case 1:
    case 4:
    case 7:
    case 13:
    case 14:
    case 15:
      return true;
    default:
      return false;
  }
}

// For reason 6 the names are appended as they are. A name containing a space becomes two words
// unless the names text itself quotes it.
std::string RelaunchCommandLine(int32_t reason, const std::string& missing_processes) {
  switch (reason) {
    case 1:
      return "-logout";
    case 4:
      return "-logout -invalidToken";
    case 6:
      return "-logout -noprocess -name " + missing_processes;
    case 7:
      return "-logout -changepass";
    case 9:
      return "-logout -invalidexpress";
    case 12:
      return "-logout -invalidVersion";
    case 13:
      return "-logout -invalidAgentToken";
    case 14:
      return "-logout -kickoff";
    case 15:
      return "-logout -ldapChange";
    default:
      return {};
  }
}

std::vector<std::string> RelaunchArguments(int32_t reason, const std::string& missing_processes) {
  return SplitCommandLine(RelaunchCommandLine(reason, missing_processes));
}

// For example, a "b c" d gives three words: a, then b c, then d. Text of only spaces gives no
// words, "" gives one empty word, and backslashes not followed by a quote stay literal.
std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> words;
  const std::string& s = command_line;
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string word;
    bool quoted = false;
    while (i < s.size()) {
      const char c = s[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < s.size() && s[i] == '\\') ++count, ++i;
        if (i < s.size() && s[i] == '"') {
          // 2n backslashes and a quote: n backslashes, the quote counts as a quote;
          // 2n+1: n backslashes and a literal quote.
          word.append(count / 2, '\\');
          if (count % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          word.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote counts as a literal only inside quotes; outside, it opens and then
        // closes quoting.
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          word += '"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      word += c;
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string InstallerPath() { return DataDirectoryPath() + "/" + kInstallerFileName; }

InstallerStarter SetInstallerStarter(InstallerStarter starter) {
  std::lock_guard lock(g_end_mutex);
  std::swap(g_installer_starter, starter);
  return starter;
}

int32_t RestartAfterSession(int32_t reason) {
  // The password is cleared before the restart, so it stays cleared even if the restart then
  // fails.
  if (ClearsPassword(reason)) SetSettingString("Password", "");
  switch (RestartKind(reason)) {
    case SessionRestart::kExit:
    case SessionRestart::kNone:
      return 0;
    case SessionRestart::kInstaller: {
      // The starter is copied under the lock and called outside it, so it may call
      // SetInstallerStarter without blocking on g_end_mutex.
      InstallerStarter starter;
      {
        std::lock_guard lock(g_end_mutex);
        starter = g_installer_starter;
      }
      const std::string path = InstallerPath();
      if (!starter) {
        WriteLogF(kLogError, "No installer starter for %s", {path});
        return static_cast<int32_t>(kResultNotSupported);
      }
      // The installer may start the new version at its end: that copy must come up as the
      // first one.
      ReleaseInstanceHandles();
      return starter(path);
    }
    case SessionRestart::kOwnExecutable:
      break;
  }
  auto* launcher = platform::CurrentPlatform().process_launcher;
  if (!launcher) {
    WriteLog("The program cannot be started again: no process launcher", kLogError);
    return static_cast<int32_t>(kResultNotSupported);
  }
  // The new copy must come up as the first one.
  ReleaseInstanceHandles();
  const std::string path = launcher->OwnExecutablePath();
  // The missing process names only matter for reason 6; every other reason's text ignores them.
  const std::string command_line = RelaunchCommandLine(reason, MissingProcessNames());
  WriteLogF(kLogInfo, "Restart %s %s", {path, command_line});
  // The arguments are passed already split, in exactly the words the next run will read.
  const int32_t result = launcher->Launch(path, SplitCommandLine(command_line));
  if (result != 0) WriteLogF(kLogError, "Failed to restart %s, error %d", {path, result});
  return result;
}

}  // namespace veltrano
