/*
 * Keeps one table of the engine's result codes with their host-facing texts and where each is
 * raised, and answers lookups on it: the single text for a code, the result a 401 reason code maps
 * to, and whether a connect result makes retrying pointless. The table is built once, on the first
 * call, and lives until the program ends.
 */
#include "session/ResultCodes.h"

namespace veltrano {

// Rows are in no code order and a code may appear on several rows; raised_by is descriptive only
// and is read by none of the lookups here.
const std::vector<ResultCodeInfo>& ResultCodeTable() {
  static const std::vector<ResultCodeInfo> table = {
      {kResultInvalidParameter, kMsgInvalidCustomerId, "ValidateUser argument check"},
      {kResultInvalidParameter, kMsgInvalidUsername, "ValidateUser argument check"},
      {kResultInvalidParameter, kMsgInvalidPassword, "ValidateUser argument check"},
      {kResultInvalidParameter, "", "an export given a null output buffer"},
      {kResultBusy, kMsgAlreadyReconnecting, "state guard"},
      {kResultBusy, kMsgAlreadyConnecting, "state guard"},
      {kResultBusy, kMsgAlreadyConnected, "state guard"},
      {kResultBusy, kMsgAlreadyDisconnecting, "state guard"},
      {kResultBusy, kMsgStoppedByDisconnect, "a connect aborted by a disconnect or logout"},
      {kResultNotSupported, kMsgConnectNotAvailable, "Connect without a connect worker"},
      {kResultNotReady, kMsgNotInitialised, "Connect before Init or after Exit"},
      {kResultNotEnoughMemory, "", "an export ran out of memory"},
      {kResultFunctionFailed, "", "an export failed unexpectedly"},
      {kResultAuthResultUnparsable, kMsgAuthResultUnparsable, "validation worker"},
      {kResultOtpRequired, kMsgOtpRequired, "ValidateUser: the tenant asks for a one-time code"},
      {kResultPlainPasswordRefused, kMsgPlainPasswordRefused,
       "password sign-in: no usable public key and an http:// orchestrator"},
      {kResultConfigNotSaved, kMsgConfigNotSaved, "datapath configuration not handed over"},
      {kResultDatapathNotStarted, kMsgDatapathNotStarted, "helper service refused the datapath"},
      {kResultAgentTimeout, kMsgAgentTimeout, "datapath agent did not report the tunnel"},
      {kResultFilterListFailed, kMsgFilterListFailed, "filter list download failed"},
      {kResultDriverNotRunning, kMsgDriverNotRunning, "datapath network driver not running"},
      {kResultBfeNotRunning, "", "Base Filtering Engine service not running"},
      {kResultHelperNotRunning, kMsgHelperNotRunning, "local helper service not running"},
      {kResultTokenMissing, kMsgTokenMissing, "no session token when connecting"},
      {kResultAsyncAuthTimeout, kMsgAsyncAuthTimeout, "asynchronous sign-in polling gave up"},
      {kResultAgentTokenInvalid, kMsgAgentTokenInvalid,
       "datapath agent reported the token invalid"},
      {kResultUnauthorized3, "", "HTTP 401, invalidReasonCode 3 (orchestrator text)"},
      {kResultUnauthorized5, "", "HTTP 401, invalidReasonCode 5 (orchestrator text)"},
      {kResultUnauthorizedOther, "", "HTTP 401, other invalidReasonCode (orchestrator text)"},
      {kResultUnauthorized1, "", "HTTP 401, invalidReasonCode 1 (orchestrator text)"},
      {kResultNoActiveGateway, "", "no active gateway found"},
      {kResultIkeextDisabled, "", "IKEEXT service disabled"},
      {kResultSpecialCaseNotice, "", "orchestrator special-case notice"},
      {kResultRasManDisabled, "", "RasMan service disabled"},
      {kResultInvalidGateway, "", "empty gateway"},
      {kResultProcessMissing, "", "a required process is not running"},
      {kResultProcessExpressionInvalid, "", "the process expression is invalid"},
      {kResultSystemNotAllowed, "", "the system is not in the allowed list"},
      {kResultHelperSaveFailed, "", "helper could not save the filter list or apply routes"},
      {kResultRouteFileNotFound, "", "route application after a dial: file not found"},
      {kResultRasManNotStarted, "", "remote access connection manager could not be started"},
      {kResultUpgradeNotice, "", "an orchestrator notice requires an upgrade"},
      {kResultDialWatchdog, "", "the main window's dial watchdog fired"},
  };
  return table;
}

// Scans every row; a second row with the same code ends the search with an empty result, even when
// the first row had a text. Example: 24558 has one row and yields "2011 The token is invalid,
// please login again"; 87 has four rows and yields empty; 8 has one row whose text is "" and
// yields empty; a code not in the table, such as an HTTP status, yields empty too.
std::string EngineResultMessage(uint32_t code) {
  const char* found = nullptr;
  for (const auto& row : ResultCodeTable()) {
    if (row.code != code) continue;
    if (found) return {};  // several texts: the caller knows which one applies
    found = row.message;
  }
  return found ? found : "";
}

// Any reason code other than 1, 3 or 5, negative ones included, maps to 24552. The results are not
// in reason order: 1 gives 24564, the highest of the four.
uint32_t UnauthorizedResult(int invalid_reason_code) {
  switch (invalid_reason_code) {
    case 1:
      return kResultUnauthorized1;
    case 3:
      return kResultUnauthorized3;
    case 5:
      return kResultUnauthorized5;
    default:
      return kResultUnauthorizedOther;
  }
}

// Besides the four 401 results, the missing token and the agent's token rejection, 50 also counts,
// since a connect without a connect worker cannot succeed on a retry; 50 is also a system code
// that passes through unchanged, so a passed-through 50 is treated the same. Every other code, 0
// included, gives false.
bool IsUnrecoverableConnectResult(uint32_t code) {
  switch (code) {
    case kResultTokenMissing:
    case kResultAgentTokenInvalid:
    case kResultUnauthorized1:
    case kResultUnauthorized3:
    case kResultUnauthorized5:
    case kResultUnauthorizedOther:
    case kResultNotSupported:
      return true;
    default:
      return false;
  }
}

}  // namespace veltrano
