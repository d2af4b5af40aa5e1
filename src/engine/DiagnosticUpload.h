// Starting the diagnostic upload worker (collection and upload of a diagnostic bundle) from the
// engine's stages: after a connect, a heartbeat or a disconnect notification that asks for one,
// or the first counter failure of a datapath loop.
#pragma once

#include <functional>

#include "platform/MessageSink.h"

namespace veltrano {

enum class DiagnosticUploadKind {
  kOrchestratorRequested,  // the orchestrator's "orch-logfile" header, or a counter failure
  kLastDiagnosis,          // the setting "DiagnosisResult" is 1: upload the last diagnosis
  kUnmarked,               // after a connect that asked for a client-chosen mode
};

// Starts the upload worker, or, while no worker is installed, logs that an upload was requested.
// Never blocks the caller. `owner` is the window the stage works for; with one, the run reports
// the connection (and, connected in mode 0, the datapath's output and captures); the connect
// worker passes none. The worker is installed by the programs (diagnostics/DiagnosisWorker.h).
void StartDiagnosticUpload(DiagnosticUploadKind kind, MessageSink* owner);

using DiagnosticUploadStarter = std::function<void(DiagnosticUploadKind, MessageSink*)>;
// Installs the worker; returns the previous one.
DiagnosticUploadStarter SetDiagnosticUploadStarter(DiagnosticUploadStarter starter);

}  // namespace veltrano
