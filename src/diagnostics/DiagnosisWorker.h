// The diagnosis run: collects a diagnostic bundle (connection, datapath, device, journals,
// network check, the maker's component logs, captures and crash dumps, the client's log), packs
// it into one zip archive and uploads it. One run at a time: runs wait for the collection lock.
//
// Starters: the settings page's button, the engine's hooks (the orchestrator's "orch-logfile",
// a failed upload to retry, a connect in a client-chosen mode), crash reports at start-up, and
// veltrano-cli diagnose (on its own thread, with progress lines).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/DiagnosisRequest.h"
#include "diagnostics/DiagnosisUpload.h"
#include "diagnostics/DiagnosticBundle.h"
#include "engine/DiagnosticUpload.h"

namespace veltrano {

class DiagnosisProgress {
 public:
  virtual ~DiagnosisProgress() = default;
  // A step begins ("Device report", ...).
  virtual void Step(const std::string& step) = 0;
};

struct DiagnosisOutcome {
  bool ran = false;         // false: nothing to do, or stopped before the bundle
  std::string skipped;      // why it did not run
  DiagnosticBundle bundle;  // empty members when no bundle was made
  bool archive_written = false;
  std::vector<std::string> entries;  // the archive's entry names
  bool connected_native = false;     // connected in mode 0 when the run looked
  bool reachable = false;            // a ping target answered
  CrashKind crash_kind = CrashKind::kNone;
  UploadOutcome upload;
  uint64_t result = 0;          // wParam of kWmDiagnosisResult (computed for a report window)
  bool bundle_removed = false;  // an orchestrator-requested bundle, uploaded, is gone
};

// One run on the caller's thread (takes the collection lock). Posts kWmDiagnosisResult to the
// request's report window when it has one.
DiagnosisOutcome RunDiagnosis(const DiagnosisRequest& request,
                              DiagnosisProgress* progress = nullptr);

// A run on a thread of its own; returns at once. The run gets its own copy of the request and
// holds `keep_alive` (the report window's sink) until it has reported.
void StartDiagnosis(const DiagnosisRequest& request, std::shared_ptr<void> keep_alive = nullptr);

// Waits up to `bound` for every run started with StartDiagnosis; with `stop`, runs are first
// asked to stop at their next step (an upload under way still ends by itself). Runs still going
// after the bound are left to end by themselves. True when none is left. For shutdown (the
// exports' Exit, the program's end) and tests.
bool WaitForDiagnosisRuns(std::chrono::milliseconds bound, bool stop = true);
// How long the exports' Exit waits: a run stops within a step, but a step may be a network
// check (a few seconds) or an upload under way.
inline constexpr std::chrono::milliseconds kDiagnosisExitWait{30000};

// The settings page's "Start": the main window reports and receives the result.
void StartDiagnosisFromSettingsPage(MessageSink* main_window);
// The same for a window that may close before the run ends: the run keeps its sink.
void StartDiagnosisFromSettingsPage(std::shared_ptr<MessageSink> main_window);
// At start-up and after a connect that failed again after one automatic retry: a crash report,
// only when a crash dump not reported before exists.
void StartCrashReportDiagnosis();

// The record for an engine hook: `owner` is the window the hook runs for (null: none, as after
// "/connect"); with one, the run looks at the connection. No result message is posted.
DiagnosisRequest EngineDiagnosisRequest(DiagnosticUploadKind kind, MessageSink* owner);

// Plugs the runs into the engine's hooks (engine/DiagnosticUpload.h). Programs call it at start.
void InstallDiagnosisStarter();

}  // namespace veltrano
