// What a diagnosis run is asked to do (the record its starter hands over), and the result
// message it posts to the window that asked for it.
#pragma once

#include <cstdint>

#include "platform/MessageSink.h"

namespace veltrano {

// Message 1039: a diagnosis run's result, posted to the report window with lParam 0.
inline constexpr uint32_t kWmDiagnosisResult = kWmUser + 15;

// wParam of kWmDiagnosisResult.
inline constexpr uint64_t kDiagnosisTokenReason1 = 39321;  // token rejected, invalidReasonCode 1
inline constexpr uint64_t kDiagnosisTokenReason3 = 39320;  // ... 3
inline constexpr uint64_t kDiagnosisTokenReason5 = 39319;  // ... 5
inline constexpr uint64_t kDiagnosisUpgradeNotice = 4096;  // upload met 502 during a server upgrade
// Otherwise the sum of these bits (0, 1, 16 or 17).
inline constexpr uint64_t kDiagnosisReachable = 1;  // a ping target answered
inline constexpr uint64_t kDiagnosisUploadAccepted =
    16;  // the orchestrator took the upload request

enum class CrashKind : int32_t {
  kUiOrHelper = 0,  // a dump of the user interface or of the helper service
  kDatapath = 1,    // a dump of the datapath
  kNone = 2,
};

// Every starter collects and packs, so the record has no switch for that.
struct DiagnosisRequest {
  // Window that receives kWmDiagnosisResult; null: no result message.
  MessageSink* report_window = nullptr;
  // The run may look at the connection (the main window's part): it writes the connection
  // report and collects the datapath's output and captures when connected in mode 0.
  bool main_window = false;
  // Run only while "DiagnosisResult" says the last upload failed.
  bool retry_only = false;
  bool orchestrator_requested = false;  // sent as the upload's "type"
  // A crash report: goes on only when a crash dump not reported before exists.
  bool crash = false;
  // Ours: false keeps the archive and skips the upload (veltrano-cli diagnose --no-upload).
  bool upload = true;
};

}  // namespace veltrano
