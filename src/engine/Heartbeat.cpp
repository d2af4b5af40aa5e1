/*
 * Runs the client's periodic report to the orchestrator and carries out the actions in its answer.
 * PrepareHeartbeat reads the settings once into a HeartbeatLoop. Each HeartbeatStep then asks
 * TakeHeartbeatTurn whether the interval has passed and sends one POST through the loop's reused
 * client. A failed answer goes to the 401 rule; a good one has its action sequence walked. The
 * last heartbeat time is kept in the engine state, not in the HeartbeatLoop. Every path that ends
 * a loop records its cause in loop_end_cause before returning its result.
 */
#include "engine/Heartbeat.h"

#include <algorithm>
#include <cctype>

#include "engine/ActionSequence.h"
#include "engine/AddressFetch.h"
#include "engine/ConnectWorker.h"
#include "engine/DiagnosticUpload.h"
#include "engine/EngineState.h"
#include "engine/ProcessCompliance.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

// Only the intranet mode sends this body; the other modes post an empty one.
constexpr char kIntranetBody[] = "{\"intranetMode\":true}";

// Does nothing when the loop has no sink, so every caller can post without checking.
void PostTunnelEvent(const HeartbeatLoop& loop, uint64_t code, int64_t lparam = 0, std::string text = {}) {
  if (loop.sink) loop.sink->Post(kWmTunnelEvent, code, lparam, std::move(text));
}

// Storing the cause and returning the result together lets each ending path be a single return
// expression.
uint32_t EndHeartbeatLoop(int32_t cause, uint32_t result) {
  Engine().loop_end_cause = cause;
  return result;
}

// Lowers a copy of the raw headers, so the name must be passed in lower case. The name must follow
// a newline and be followed directly by a colon, so only a header line can match. Example:
// "Orch-LogFile: 1" after the status line matches "orch-logfile".
bool HasLowercaseHeaderLine(const std::string& headers, const std::string& name) {
  std::string lower = headers;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("\n" + name + ":") != std::string::npos;
}

}  // namespace

HeartbeatLoop PrepareHeartbeat(uint32_t mode, MessageSink* sink) {
  HeartbeatLoop loop;
  loop.mode = mode;
  loop.sink = sink;
  loop.url = GetSettingString("HeartbeatUrl");
  // Stored unsigned from the server's signed value.
  const int64_t interval = static_cast<int32_t>(GetSettingInt("HeartbeatInterval", 10));
  // Example: a stored 4294967295 becomes -1 through the int32_t cast, is clamped to 1 s with a
  // warning and gives 1000 ms; a stored 30 passes unchanged and gives 30000 ms.
  const int64_t clamped = std::clamp(interval, kMinHeartbeatIntervalS, kMaxHeartbeatIntervalS);
  if (clamped != interval)
    WriteLogF(kLogWarn, "Heartbeat interval %d s is out of range, using %d s", {interval, clamped});
  loop.interval_ms = clamped * 1000;
  loop.customer_id = GetSettingString("CustomerId");
  loop.token = GetSettingString("AuthToken");
  return loop;
}

bool TakeHeartbeatTurn(const HeartbeatLoop& loop) {
  if (loop.url.empty()) return false;
  const int64_t now = CurrentTimeMillis();
  // The test is <=, so a heartbeat is due only once strictly more than the interval has passed.
  // With 10000 ms and the last heartbeat at t=0, t=10000 is not due and t=10001 is.
  if (now - Engine().last_heartbeat_ms.load() <= loop.interval_ms) return false;
  Engine().last_heartbeat_ms = now;
  return true;
}

HeartbeatAnswer SendHeartbeat(HeartbeatLoop& loop) {
  const bool intranet = loop.mode == static_cast<uint32_t>(ConnectionMode::Intranet);
  // The client is created on the first send and then kept, so the mode in force at that first send
  // fixes its time-outs.
  if (!loop.client) {
    const uint32_t timeout = intranet ? kIntranetHeartbeatTimeoutMs : kHeartbeatTimeoutMs;
    loop.client = std::make_shared<CHttpClient>(timeout, timeout);
  }
  HeartbeatAnswer answer;
  // The token goes out as an auth header line next to a platform type line. A transport failure
  // shows in error, which makes ok() false whatever the status.
  answer.error =
      loop.client->PostRequest(loop.url, intranet ? kIntranetBody : "", answer.body, answer.status,
                               loop.customer_id, GetDeviceSerial(), true, "",
                               "X-FH-AUTH-HEADER:" + loop.token, "type:windows", &answer.headers);
  return answer;
}

// Nothing is done unless the text "message" appears somewhere in the body, the JSON code is 401
// and no diagnosis runs; in every other case nullopt lets the loop carry on. On the 401 path the
// body is logged with the token masked. invalidReasonCode, or -1 when absent, is turned into the
// posted result code.
std::optional<uint32_t> HeartbeatRejected(const HeartbeatLoop& loop, const std::string& body) {
  if (body.find("message") == std::string::npos) return std::nullopt;
  if (GetJsonInt(body, "code", 0) != 401 || Engine().diagnosis_running) return std::nullopt;
  WriteDebugLogId(1589);
  WriteDebugLog(MaskJsonSecrets(body, {loop.token}));
  PostTunnelEvent(loop, UnauthorizedResult(GetJsonInt(body, "invalidReasonCode", -1)));
  return EndHeartbeatLoop(kLoopAuthRejected, 0);
}

void CheckLogRequest(const HeartbeatLoop& loop, const std::string& headers) {
  if (!HasLowercaseHeaderLine(headers, "orch-logfile")) return;
  WriteLogId(kLogInfo, 285);
  StartDiagnosticUpload(DiagnosticUploadKind::kOrchestratorRequested, loop.sink);
}

// lparam is 1 only when the reason is empty, so the receiver can tell whether the text means
// anything. The loop result 2 sets a kick-off apart from the reconnect's 0.
uint32_t KickOffSession(const HeartbeatLoop& loop, const std::string& reason) {
  if (reason.empty()) {
    WriteLogId(kLogError, 1480);
  } else {
    WriteLog(reason, kLogError);
  }
  // The reason travels along for windows that show it.
  PostTunnelEvent(loop, kTunnelKickOff, reason.empty() ? 1 : 0, reason);
  return EndHeartbeatLoop(kLoopKickedOff, 2);
}

uint32_t ReconnectOrdered(const HeartbeatLoop& loop, const std::string& reason) {
  if (reason.empty()) {
    WriteLogId(kLogWarn, 1481);
  } else {
    WriteLog(reason, kLogWarn);
  }
  PostTunnelEvent(loop, kTunnelReconnectOrdered, reason.empty() ? 1 : 0, reason);
  return EndHeartbeatLoop(kLoopReconnectOrdered, 0);
}

void LogAction(const HeartbeatLoop& loop, int code, const std::string& object) {
  const char* format = IsDialerMode(loop.mode) ? "Action:%d list: %s" : "Action:%d list %s";
  WriteDebugLogF(format, {code, MaskJsonSecrets(object, {loop.token})});
}

void LogActionSequence(const HeartbeatLoop& loop, const std::string& sequence,
                       const std::string& answer) {
  if (sequence.empty()) return;
  WriteDebugLogF("Action seq: %s", {sequence});
  WriteDebugLog(MaskJsonSecrets(answer, {loop.token}));
}

// A failed send never runs actions; it returns whatever the 401 rule gives. On success the log
// request is checked before any action. The process requirement is updated only when no action has
// ended the loop.
std::optional<uint32_t> HeartbeatStep(HeartbeatLoop& loop) {
  if (!TakeHeartbeatTurn(loop)) return std::nullopt;
  const HeartbeatAnswer answer = SendHeartbeat(loop);
  if (!answer.ok()) return HeartbeatRejected(loop, answer.body);
  CheckLogRequest(loop, answer.headers);

  // The dialer modes carry out only the kick-off and the reconnect.
  const bool full = !IsDialerMode(loop.mode);
  // Address fetches, mode switches and switch cancels act only in the Native mode; in the other
  // modes these codes are logged and skipped.
  const bool datapath = loop.mode == static_cast<uint32_t>(ConnectionMode::Native);
  std::string sequence = BuildActionSequence(answer.body, full);
  LogActionSequence(loop, sequence, answer.body);
  // The loop ends only when the sequence is empty, so each NextAction call must take its action
  // off the string, kActionNone included.
  while (!sequence.empty()) {
    const NextActionResult next = NextAction(sequence, answer.body);
    if (next.code == kActionNone) continue;
    LogAction(loop, next.code, next.object);
    switch (next.code) {
      case kActionKickOff:
        return KickOffSession(loop, ActionReasonText(next.object));
      case kActionFetchAddresses:
        if (datapath) FetchBypassAddresses(next.object, loop.customer_id, loop.token);
        break;
      case kActionSwitchMode:
        if (datapath) {
          const ConnectValues values = LastConnectValues();
          // A switch the last connect answer did not allow is dropped without posting. A delay of
          // -1 posts the event and ends the loop at once with cause kLoopSwitchMode. Any other
          // delay posts the event and goes on with the remaining actions.
          if (!values.mode_switch_allowed) break;
          PostTunnelEvent(loop, kTunnelSwitchMode);
          if (values.mode_switch_delay == -1) return EndHeartbeatLoop(kLoopSwitchMode, 0);
        }
        break;
      case kActionReconnect:
        return ReconnectOrdered(loop, ActionReasonText(next.object));
      case kActionCancelSwitch:
        if (datapath) PostTunnelEvent(loop, kTunnelCancelSwitch);
        break;
      default:
        break;
    }
  }
  UpdateProcessRequirement(answer.body, loop.sink);
  return std::nullopt;
}

}  // namespace veltrano
