/*
 * Holds one replaceable upload starter behind a mutex; a request either calls it or, with none
 * installed, is only logged.
 */
#include "engine/DiagnosticUpload.h"

#include <mutex>

#include "foundation/Logging.h"

namespace veltrano {

namespace {
std::mutex g_starter_mutex;
DiagnosticUploadStarter g_starter;
}  // namespace

void StartDiagnosticUpload(DiagnosticUploadKind kind, MessageSink* owner) {
  DiagnosticUploadStarter starter;
  {
    std::lock_guard lock(g_starter_mutex);
    // Copied under the lock and called outside it, so a starter that installs another one cannot
    // deadlock on the mutex.
    starter = g_starter;
  }
  if (starter) {
    starter(kind, owner);
    return;
  }
  WriteLogF(kLogInfo, "Diagnostic upload requested (kind %d)", {static_cast<int>(kind)});
}

DiagnosticUploadStarter SetDiagnosticUploadStarter(DiagnosticUploadStarter starter) {
  std::lock_guard lock(g_starter_mutex);
  std::swap(g_starter, starter);
  return starter;
}

}  // namespace veltrano
