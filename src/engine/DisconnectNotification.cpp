/*
 * Tells the orchestrator the client is disconnecting by posting the customer ID, device serial and
 * an action-log type derived from the reason to the "/disconnect" URL built from AuthUrl.
 * NotifyDisconnect reads its inputs from settings and skips the call when the customer ID is not
 * numeric. A failed answer carrying code 401 for reason 0 or 6 is reported to the window as an
 * unauthorized result and marks the call handled. A successful answer for reason 2 in Native or
 * DCPE mode may carry a kick-off, which sets the reason to 7 and posts a tunnel event. Every other
 * outcome ends by checking whether a diagnostic upload is wanted.
 */
#include "engine/DisconnectNotification.h"

#include <strings.h>

#include "engine/ActionSequence.h"
#include "engine/DiagnosticUpload.h"
#include "engine/EngineState.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "session/EngineMessages.h"
#include "session/OrchestratorUrls.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

constexpr uint32_t kNotifyTimeoutMs = 5000;

// Whether the answer's header block has a header line named `name` (names have no case).
bool HasHeader(const std::string& raw_headers, const std::string& name) {
  // Lines are split at '\n'; a line matches when the text before its first colon has exactly the
  // length of `name` and equals it without regard to case. Example: "ORCH-LOGFILE: x" matches
  // "orch-logfile", while "orch-logfile-2: x" does not, since its colon lies further right.
  size_t start = 0;
  while (start < raw_headers.size()) {
    size_t end = raw_headers.find('\n', start);
    if (end == std::string::npos) end = raw_headers.size();
    const std::string line = raw_headers.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

void RunKickOff(const std::string& object, int32_t& reason, MessageSink* sink) {
  WriteDebugLogF("Action:%d list %s", {static_cast<int>(kActionKickOff), object});
  const std::string text = ActionReasonText(object);
  if (text.empty())
    WriteLogId(kLogError, 1480);
  else
    WriteLog(text, kLogError);
  // The caller sees the new reason through the reference; the event's third argument is 1 when no
  // reason text came along, 0 when one did.
  reason = 7;
  if (sink) sink->Post(kWmTunnelEvent, kTunnelDisconnectKickOff, text.empty() ? 1 : 0, text);
}

}  // namespace

int32_t ActionLogType(int32_t reason) {
  // Example: reason 8 gives type 4, reason 6 gives 2, reason 3 gives 1.
  switch (reason) {
    case 2:
    case 5:
    case 9:
      return 3;
    case 8:
      return 4;
    case 6:
    case 7:
      return 2;
    default:
      return 1;
  }
}

std::string DisconnectUrl(const std::string& auth_url) {
  const size_t slash = auth_url.rfind('/');
  return (slash == std::string::npos ? std::string() : auth_url.substr(0, slash)) + "/disconnect";
}

std::string DisconnectBody(const std::string& customer_id, const std::string& serial,
                           int32_t reason) {
  // The serial is JSON-escaped; the customer ID is inserted as it stands.
  return FormatText(
      "{\"customerId\":%s,\"sn\":\"%s\",\"mobileActionLogType\":%d,\"supportAction\":true}",
      {customer_id, EscapeJsonString(serial), ActionLogType(reason)});
}

void NotifyDisconnect(int32_t& reason, uint32_t mode, bool& handled, MessageSink* sink) {
  // Reset on every call, so it is false on each path except the handled 401.
  handled = false;
  WriteDebugLogId(1311);
  const std::string serial = GetDeviceSerial();
  const std::string customer_id = GetSettingString("CustomerId");
  const std::string auth_url = GetSettingString("AuthUrl");
  const std::string token = GetSettingString("AuthToken");
  // The ID goes into the body unquoted: anything but a number would change its shape.
  if (!IsNumericCustomerId(customer_id)) {
    WriteLog("The customer ID is not a number; the orchestrator is not notified", kLogWarn);
    return;
  }

  CHttpClient client(kNotifyTimeoutMs, kNotifyTimeoutMs);
  std::string bytes;
  std::string raw_headers;
  uint32_t status = 0;
  const uint32_t error = client.PostRequest(
      DisconnectUrl(auth_url), DisconnectBody(customer_id, serial, reason), bytes, status,
      customer_id, serial, true, {}, "X-FH-AUTH-HEADER:" + token, "type:windows", &raw_headers);
  const std::string answer = ResponseText(bytes);
  WriteDebugLogId(1312);

  // A transport error or any status other than 200 counts as failure; only on that path is a 401
  // looked for.
  if (error != 0 || status != 200) {
    WriteDebugLogF("Failed to notify orch, status code: %d, ret: %u, result %s",
                   {status, error, MaskJsonSecrets(answer, {token})});
    if (reason == 0 || reason == 6) {
      // The 401 is read from the JSON body's "code", not from the HTTP status.
      if (GetJsonInt(answer, "code", 0) == 401) {
        WriteDebugLogId(1589);
        handled = true;
        if (sink)
          sink->Post(kWmConnectResult,
                     UnauthorizedResult(GetJsonInt(answer, "invalidReasonCode", -1)), 0);
        // Returning here skips the diagnostic upload below.
        return;
      }
    }
  } else if (reason == 2 && (mode == static_cast<uint32_t>(ConnectionMode::Native) ||
                             mode == static_cast<uint32_t>(ConnectionMode::Dcpe))) {
    // Only a kick-off is carried out here; the other actions belong to a running tunnel.
    std::string sequence = BuildActionSequence(answer, true);
    if (!sequence.empty()) {
      WriteDebugLogF("Action seq: %s", {sequence});
      WriteDebugLog(MaskJsonSecrets(answer, {token}));
    }
    while (!sequence.empty()) {
      const NextActionResult next = NextAction(sequence, answer);
      if (next.code == kActionKickOff) {
        RunKickOff(next.object, reason, sink);
        break;
      }
    }
  }

  // An upload asked for by the orchestrator takes precedence over the DiagnosisResult setting, so
  // at most one upload starts per notification.
  if (HasHeader(raw_headers, "orch-logfile")) {
    WriteLogId(kLogInfo, 285);
    StartDiagnosticUpload(DiagnosticUploadKind::kOrchestratorRequested, sink);
  } else if (GetSettingInt("DiagnosisResult", 0) == 1) {
    StartDiagnosticUpload(DiagnosticUploadKind::kLastDiagnosis, sink);
  }
}

}  // namespace veltrano
