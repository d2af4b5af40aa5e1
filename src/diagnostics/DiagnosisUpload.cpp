/*
 * Uploads a diagnostic archive in three requests to the orchestrator's log endpoints. A POST to
 * "/log/url" sends the archive's name and size and returns uploadUrl, requestId and logId. A PUT
 * sends the archive to uploadUrl. A POST to "/log/result" reports how the PUT went. The setting
 * "DiagnosisResult" becomes 1 on any failure and 0 only when all three steps succeed.
 * UploadOutcome records status codes and the 401 reason flags for the caller.
 */
#include "diagnostics/DiagnosisUpload.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/HttpErrors.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/HostRoutes.h"
#include "session/OrchestratorUrls.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

// The session token is appended directly after this name to form the whole header line.
constexpr char kUploadAuthHeaderName[] = "X-FH-AUTH-HEADER:";

struct Orchestrator {
  std::string url_endpoint;
  std::string result_endpoint;
  std::string token;
  std::string customer_id;
  std::string serial;
};

// Returns the transport error; `status` gets the HTTP status and `answer` the body as text. Both
// are filled even on failure, for logging.
uint32_t PostUploadRequest(const Orchestrator& orch, const std::string& url, const std::string& body,
              std::string& answer, uint32_t& status) {
  CHttpClient client;
  std::string bytes;
  const uint32_t error = client.PostRequest(url, body, bytes, status, orch.customer_id, orch.serial,
                                            true, kUploadAuthHeaderName + orch.token, "type:windows");
  answer = ResponseText(bytes);
  return error;
}

// The host of a URL without its port; an address in brackets stays as it is.
std::string HostOnly(const std::string& url) {
  std::string host = UrlHost(url);
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (!host.empty() && host[0] != '[') {
    if (const size_t colon = host.find(':'); colon != std::string::npos) host.erase(colon);
  }
  return host;
}

// An upload host whose address starts with "169" is reached through the client's adapter: a
// host route for exactly that address, never for anything the answer could name otherwise.
void RouteToUploadHost(const std::string& upload_url) {
  const std::string host = HostOnly(upload_url);
  std::string resolved;
  if (host.empty() || !ResolveHostIPv4(host, resolved)) return;
  // Only the first address of a comma-separated resolution is considered.
  const std::string address = resolved.substr(0, resolved.find(','));
  if (!NeedsUploadHostRoute(address)) return;
  platform::RouteHelper* routes = platform::CurrentPlatform().route_helper;
  int32_t index = -1;
  const platform::HResult result = routes ? routes->AddHostRoutes(address, kBrandAdapter, index)
                                          : static_cast<platform::HResult>(0x80004005);
  // A failed route is only logged; the upload is still tried.
  if (result < 0) WriteLogId(kLogError, 1124, {static_cast<uint32_t>(result), "AddHostRoutes"});
}

void StoreDiagnosisResult(uint32_t value) {
  // A failed write is logged by the store ("Failed to save %s to registry ...").
  SetSettingInt("DiagnosisResult", value);
}

}  // namespace

std::string LogEndpointBase(const std::string& auth_url) {
  const size_t slash = auth_url.rfind('/');
  return slash == std::string::npos ? std::string() : auth_url.substr(0, slash);
}

bool NeedsUploadHostRoute(const std::string& address) {
  return IsIPv4Text(address) && address.compare(0, 3, "169") == 0;
}

std::string UploadRequestBody(const std::string& customer_id, int32_t cpe_id,
                              const std::string& serial, const std::string& file_name,
                              uint64_t file_size, bool orchestrator_requested, bool crash,
                              CrashKind kind) {
  const int type = orchestrator_requested ? 1 : 0;
  std::string body =
      cpe_id == -1 ? FormatText(
                         "{\"customerId\":\"%s\",\"sn\":\"%s\",\"fileName\":\"%s\",\"fileSize\":%u,"
                         "\"type\":%d}",
                         {EscapeJsonString(customer_id), EscapeJsonString(serial),
                          EscapeJsonString(file_name), file_size, type})
                   : FormatText(
                         "{\"customerId\":\"%s\",\"cpeId\":%d,\"sn\":\"%s\",\"fileName\":\"%s\","
                         "\"fileSize\":%u,\"type\":%d}",
                         {EscapeJsonString(customer_id), cpe_id, EscapeJsonString(serial),
                          EscapeJsonString(file_name), file_size, type});
  // The closing brace is replaced to splice in the field, so "...\"type\":0}" becomes
  // "...\"type\":0,\"crashType\":\"DP_Crash\"}". Any kind other than kDatapath is sent as
  // "UI_Crash".
  if (crash && !body.empty() && body.back() == '}') {
    body.pop_back();
    body += FormatText(",\"crashType\":\"%s\"}",
                       {kind == CrashKind::kDatapath ? "DP_Crash" : "UI_Crash"});
  }
  return body;
}

std::string UploadResultBody(const std::string& log_id, const std::string& request_id,
                             uint32_t error, uint32_t status, const std::string& response,
                             uint64_t uploaded_time) {
  const std::string log = EscapeJsonString(log_id);
  const std::string request = EscapeJsonString(request_id);
  // Success is reported only when both the error is 0 and the status is 200.
  if (error == 0 && status == 200) {
    return FormatText(
        "{\"logId\":\"%s\",\"errorCode\":200, \"reason\":\"\",\"requestId\":\"%s\","
        "\"uploaded\":true,\"uploadedTime\":%u}",
        {log, request, uploaded_time});
  }
  // The server answered 200 and the transfer still failed: 28; otherwise 10001.
  const uint32_t code = status == 200 ? 28 : 10001;
  std::string reason;
  switch (error) {
    case kUploadCannotConnect:
      reason = "Can not connect server";
      break;
    case kUploadArchiveInUse:
      reason = "The operation is too frequent, please try again later";
      break;
    case kUploadNameNotResolved:
      reason = "The server name could not be resolved";
      break;
    case kUploadArchiveMissing:
      reason = "Could not find diagnostic file";
      break;
    default:
      // Only this free-form reason carries server text, so it is the one escaped for JSON.
      reason = EscapeJsonString(
          FormatText("error code %d, status code %d, content: %s", {error, status, response}));
  }
  return FormatText(
      "{\"logId\":\"%s\",\"errorCode\":%d,\"reason\":\"%s\",\"requestId\":\"%s\","
      "\"uploaded\":false,\"uploadedTime\":%u}",
      {log, code, reason, request, uploaded_time});
}

UploadOutcome UploadDiagnosticArchive(const UploadInput& input) {
  UploadOutcome outcome;
  outcome.attempted = true;
  // Every failure path goes through this lambda, so "DiagnosisResult" is set to 1 and the outcome
  // so far is returned.
  auto fail = [&](const std::string& why) {
    outcome.failure = why;
    StoreDiagnosisResult(1);
    return outcome;
  };

  WriteLogId(kLogInfo, 386);
  Orchestrator orch;
  orch.serial = GetDeviceSerial();
  const std::string auth_url = GetSettingString("AuthUrl");
  const std::string base = LogEndpointBase(auth_url);
  if (base.empty()) {
    WriteLogId(kLogError, 387);
    return fail("no orchestrator address (not signed in)");
  }
  orch.url_endpoint = base + "/log/url";
  orch.result_endpoint = base + "/log/result";
  orch.token = GetSettingString("AuthToken");
  if (orch.token.empty()) {
    WriteLogId(kLogError, 388);
    return fail("no session token (not signed in)");
  }
  // The default of -1 passes through uint32_t and is cast back, so a missing setting arrives as
  // -1.
  const int32_t cpe_id = static_cast<int32_t>(GetSettingInt("CpeId", static_cast<uint32_t>(-1)));
  orch.customer_id = GetSettingString("CustomerId");
  if (orch.customer_id.empty()) {
    WriteLogId(kLogError, 389);
    return fail("no customer ID");
  }

  // Without a bundle folder there is no archive: the upload reports it missing.
  const std::string archive = input.bundle_directory.empty()
                                  ? std::string()
                                  : input.bundle_directory + "/" + input.archive_name;
  uint64_t size = 0;
  struct stat info;
  // A missing archive is logged, and the request still goes out with size 0; the PUT then fails
  // and that failure is reported.
  if (stat(archive.c_str(), &info) == 0) {
    size = static_cast<uint64_t>(info.st_size);
  } else {
    WriteLogId(kLogError, 390, {errno});
  }
  const std::string body =
      UploadRequestBody(orch.customer_id, cpe_id, orch.serial, input.archive_name, size,
                        input.orchestrator_requested, input.crash, input.crash_kind);
  std::string answer;
  uint32_t status = 0;
  uint32_t error = PostUploadRequest(orch, orch.url_endpoint, body, answer, status);
  if (error != 0 || status != 200) {
    outcome.failed_status = status;
    WriteLogId(kLogError, 387);
    WriteLogId(kLogError, 391, {status, error, MaskJsonSecrets(answer, {orch.token})});
    // The token flags are read only from a 401 answer; at most one of them is set.
    if (GetJsonInt(answer, "code", 0) == 401) {
      const int reason = GetJsonInt(answer, "invalidReasonCode", -1);
      outcome.token_flag1 = reason == 1;
      outcome.token_flag3 = reason == 3;
      outcome.token_flag5 = reason == 5;
    }
    return fail(FormatText("the upload request failed (error %u, status %u)", {error, status}));
  }
  outcome.accepted = true;
  // The upload address may carry a signature of the storage it points to: not logged.
  WriteLogId(
      kLogInfo, 391,
      {status, error, MaskJsonSecrets(SetJsonString(answer, "uploadUrl", "***"), {orch.token})});
  const std::string upload_url = GetJsonString(answer, "uploadUrl");
  const std::string request_id = GetJsonString(answer, "requestId");
  const std::string log_id = GetJsonString(answer, "logId");
  WriteLogId(kLogInfo, 393, {request_id, log_id});
  // The bundle holds the log and the device's details: it never leaves in the clear when the
  // orchestrator itself is reached over https.
  const bool plain_upload = UrlScheme(auth_url) == "https" && UrlScheme(upload_url) != "https";
  std::string put_bytes;
  if (plain_upload) {
    WriteLogF(kLogError, "Upload refused: the upload address is not https (scheme \"%s\")",
              {UrlScheme(upload_url)});
    // A refused PUT gets an error code, so the failure path below still posts a result report.
    outcome.put_error = kErrorInternetUnrecognizedScheme;
  } else {
    // The host route is skipped when connected in Native mode.
    if (!input.connected_native) RouteToUploadHost(upload_url);
    CHttpClient uploader;
    outcome.put_error = uploader.PutFile(upload_url, archive, put_bytes, outcome.put_status);
  }
  const uint64_t now = static_cast<uint64_t>(CurrentTimeMillis() / 1000);
  const std::string put_answer = ResponseText(put_bytes);
  if (outcome.put_error != 0 || outcome.put_status != 200) {
    WriteLogId(kLogError, 395);
    WriteLogId(kLogInfo, 396, {outcome.put_status, outcome.put_error, put_answer});
    const std::string result = UploadResultBody(log_id, request_id, outcome.put_error,
                                                outcome.put_status, put_answer, now);
    WriteLogId(kLogInfo, 394);
    std::string ignored;
    uint32_t ignored_status = 0;
    // The answer to the failure report is ignored; the run fails either way.
    PostUploadRequest(orch, orch.result_endpoint, result, ignored, ignored_status);
    return fail(FormatText("the upload failed (error %u, status %u)",
                           {outcome.put_error, outcome.put_status}));
  }
  WriteLogId(kLogInfo, 394);
  const std::string result = UploadResultBody(log_id, request_id, 0, 200, {}, now);
  // answer and status are reused here, so the 401 check below reads the result report's answer.
  error = PostUploadRequest(orch, orch.result_endpoint, result, answer, status);
  if (error != 0 || status != 200) {
    outcome.failed_status = status;
    WriteLogId(kLogError, 397, {status});
    // Only invalidReasonCode 1 is flagged at this step.
    if (GetJsonInt(answer, "code", 0) == 401 && GetJsonInt(answer, "invalidReasonCode", -1) == 1)
      outcome.token_flag1 = true;
    return fail(FormatText("the result report failed (error %u, status %u)", {error, status}));
  }
  // Storing 0 clears the failed state that retry-only runs look for.
  StoreDiagnosisResult(0);
  outcome.succeeded = true;
  return outcome;
}

}  // namespace veltrano
