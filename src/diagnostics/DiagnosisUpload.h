// Uploading a diagnostic archive: the orchestrator says where ("/log/url"), the archive goes
// there in one PUT, and the outcome is reported back ("/log/result"). The outcome sets
// "DiagnosisResult" (0 success, 1 failure) so that a later connect or disconnect retries.
// Values inserted into the JSON bodies are escaped.
#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/DiagnosisRequest.h"

namespace veltrano {

// Transfer results of the PUT that have a reason of their own in the result report.
inline constexpr uint32_t kUploadArchiveMissing = 2;  // the archive could not be found
inline constexpr uint32_t kUploadArchiveInUse = 32;   // sharing violation (not on Linux)
inline constexpr uint32_t kUploadNameNotResolved = 12007;
inline constexpr uint32_t kUploadCannotConnect = 12029;

struct UploadOutcome {
  bool attempted = false;  // false: not uploaded at all (e.g. --no-upload)
  bool succeeded = false;  // the archive is with the orchestrator and the result was taken
  bool accepted = false;   // the upload request ("/log/url") succeeded
  // The orchestrator rejected the token with invalidReasonCode 1, 3 or 5.
  bool token_flag1 = false;
  bool token_flag3 = false;
  bool token_flag5 = false;
  uint32_t failed_status = 0;  // status of the last orchestrator request that failed
  uint32_t put_error = 0;      // the PUT's transfer error (0 when it got an answer)
  uint32_t put_status = 0;
  std::string failure;  // what went wrong, for the command line; empty on success
};

struct UploadInput {
  std::string archive_name;  // without folder
  std::string bundle_directory;
  bool connected_native = false;
  bool orchestrator_requested = false;
  bool crash = false;
  CrashKind crash_kind = CrashKind::kNone;
};

UploadOutcome UploadDiagnosticArchive(const UploadInput& input);

// The "/log/url" body. `cpe_id` -1 leaves "cpeId" out.
std::string UploadRequestBody(const std::string& customer_id, int32_t cpe_id,
                              const std::string& serial, const std::string& file_name,
                              uint64_t file_size, bool orchestrator_requested, bool crash,
                              CrashKind kind);

// The "/log/result" body for a PUT that ended with transfer error `error` and `status`.
std::string UploadResultBody(const std::string& log_id, const std::string& request_id,
                             uint32_t error, uint32_t status, const std::string& response,
                             uint64_t uploaded_time);

// "AuthUrl" without its last "/" and what follows: "/log/url" and "/log/result" go there.
std::string LogEndpointBase(const std::string& auth_url);

// Whether the upload host's address needs a host route through the client's adapter: an IPv4
// address whose text starts with "169".
bool NeedsUploadHostRoute(const std::string& address);

}  // namespace veltrano
