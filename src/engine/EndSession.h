// The end of a session (logout): stop every engine activity, tear the tunnel down, remove the
// host routes the session added, and tell the window, which then exits, starts the installer
// or starts the program again with a "-logout" command line saying why the session ended.
//
// End-of-session reasons (the window's numbers):
//   0 tray exit, 1 logout, 2 upgrade, 3 outer message, 4 UI token invalid, 5 cancel connection
//   (the session goes on without a tunnel), 6 no checked process, 7 change password,
//   9 invalid process expression, 12 system version not allowed, 13 agent token invalid,
//   14 orchestrator kick-out, 15 LDAP configuration change; 16 and above exit.
//
// The restart arguments are defined as one command-line text ("-logout -noprocess -name " and
// the missing process names as the compliance check joins them). The next run reads its
// arguments as a Windows command line would be split into words, so the vector handed to the
// launcher is exactly that split: words separated by spaces or tabs, double quotes group, with
// the backslash rules of the Windows runtime. No shell ever sees the text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "platform/MessageSink.h"

namespace veltrano {

inline constexpr int32_t kEndReasonTrayExit = 0;
inline constexpr int32_t kEndReasonLogout = 1;
inline constexpr int32_t kEndReasonUpgrade = 2;
inline constexpr int32_t kEndReasonCancelConnection = 5;
inline constexpr int32_t kEndReasonNoCheckedProcess = 6;

// The downloaded installer's file name in the data directory.
inline constexpr char kInstallerFileName[] = "setup.exe";

// What the end-of-session worker needs; the window fills it and starts the worker.
struct EndOfSessionRecord {
  std::shared_ptr<EngineThread> connect_thread;     // may be null
  std::shared_ptr<EngineThread> statistics_thread;  // may be null
  int32_t step = 0;                                 // ConnectionStep when the end began
  uint32_t mode = 0;                                // ConnectionMode
  int32_t reason = 0;
};

// The window's own steps of an end of session; each may be empty.
struct EndSessionWindowSteps {
  std::function<void()> kill_connect_timer;       // timer 1002, before the reason's log line
  std::function<void()> close_secondary_windows;  // settings page, notices, prompts, banners
};

// Stops the session's activities as far as they are the engine's: the log lines, the
// stop-requested flag (a running connect stops at its next check), the step set to
// disconnecting when it was connected or connecting. Returns the record for the worker, which
// the window then runs on a thread (RunEndOfSession).
EndOfSessionRecord EndSession(int32_t reason, std::shared_ptr<EngineThread> connect_thread,
                              const EndSessionWindowSteps& window = {});

// The worker's waits: the bound for a connect thread, and the pause after a dialer teardown
// (through the platform clock).
struct EndOfSessionWaits {
  std::chrono::milliseconds connect_bound{30000};
  std::chrono::milliseconds dialer_settle{1000};
};
// Returns the previous waits; tests shorten them.
EndOfSessionWaits SetEndOfSessionWaits(EndOfSessionWaits waits);

// The end-of-session worker, synchronous: wakes the engine's waiters, tears the tunnel down
// (with the "/disconnect" notification unless the reason is 5), deletes the session's host
// routes and posts WM_USER+14 with the reason to `sink` (not for reason 5). `sink` null: none.
void RunEndOfSession(const EndOfSessionRecord& record, MessageSink* sink);

// Logs "Router to delete:" with the host routes this session added and has the helper service
// remove them (the end of a session, and a login window closed without signing in).
void DeleteSessionHostRoutes();

// What follows a finished session.
enum class SessionRestart {
  kExit,           // the program ends
  kOwnExecutable,  // the program starts again with RelaunchArguments
  kInstaller,      // the downloaded installer starts
  kNone,           // reason 5: the session goes on
};
SessionRestart RestartKind(int32_t reason);

// Whether the stored password mask is cleared before the restart (reasons 1, 4, 7, 13, 14, 15).
bool ClearsPassword(int32_t reason);

// The restart command line as the table gives it ("-logout -kickoff", "-logout -noprocess
// -name " + names, ...); empty for reasons without a restart of the program itself.
std::string RelaunchCommandLine(int32_t reason, const std::string& missing_processes);
// RelaunchCommandLine split into argument words (see above).
std::vector<std::string> RelaunchArguments(int32_t reason, const std::string& missing_processes);
// Splits a command-line text into words as the Windows runtime does.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The downloaded installer: the data directory followed by "/setup.exe".
std::string InstallerPath();

// Starting the installer belongs to the upgrade's installation step, which installs itself
// here. Returns the previous starter.
using InstallerStarter = std::function<int32_t(const std::string& path)>;
InstallerStarter SetInstallerStarter(InstallerStarter starter);

// The launch part of "Session ended": clears the password mask where the reason says, then
// starts the program's own file with RelaunchArguments (the missing process names of the last
// compliance check) or the installer. 0 when nothing had to start or it started; otherwise the
// launcher's error number (50 when no launcher or installer starter is available).
int32_t RestartAfterSession(int32_t reason);

}  // namespace veltrano
