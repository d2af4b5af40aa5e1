// The engine's result codes and the texts that go with them. A result is an unsigned 32-bit code
// (0 success); system and transport codes and HTTP statuses pass through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano {

inline constexpr uint32_t kResultSuccess = 0;
inline constexpr uint32_t kResultNotEnoughMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kResultNotReady = 21;          // ERROR_NOT_READY
inline constexpr uint32_t kResultNotSupported = 50;      // ERROR_NOT_SUPPORTED
inline constexpr uint32_t kResultInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kResultBusy = 329;             // ERROR_OPERATION_IN_PROGRESS
inline constexpr uint32_t kResultAuthResultUnparsable = 501;
inline constexpr uint32_t kResultInvalidGateway = 502;
inline constexpr uint32_t kResultFunctionFailed = 1627;  // ERROR_FUNCTION_FAILED
inline constexpr uint32_t kResultOtpRequired = 10002;  // the engine interface cannot ask for a code
// The public key is unusable and the orchestrator is addressed over plain http: the password
// would go out as clear text, so it is not sent.
inline constexpr uint32_t kResultPlainPasswordRefused = 10003;
inline constexpr uint32_t kResultRouteFileNotFound = 24529;
inline constexpr uint32_t kResultUpgradeNotice = 24531;
inline constexpr uint32_t kResultUnauthorized3 = 24532;  // HTTP 401, "invalidReasonCode" 3
inline constexpr uint32_t kResultUnauthorized5 = 24533;  // HTTP 401, "invalidReasonCode" 5
inline constexpr uint32_t kResultNoActiveGateway = 24546;
inline constexpr uint32_t kResultConfigNotSaved = 24547;
inline constexpr uint32_t kResultDatapathNotStarted = 24548;  // also: sign-in method not offered
inline constexpr uint32_t kResultAgentTimeout = 24549;
inline constexpr uint32_t kResultFilterListFailed = 24550;
inline constexpr uint32_t kResultDriverNotRunning = 24551;
inline constexpr uint32_t kResultUnauthorizedOther = 24552;  // HTTP 401, any other reason code
inline constexpr uint32_t kResultBfeNotRunning = 24553;
inline constexpr uint32_t kResultIkeextDisabled = 24554;
inline constexpr uint32_t kResultSpecialCaseNotice = 24556;
inline constexpr uint32_t kResultHelperNotRunning = 24557;
inline constexpr uint32_t kResultTokenMissing = 24558;
inline constexpr uint32_t kResultHelperSaveFailed = 24561;
inline constexpr uint32_t kResultAsyncAuthTimeout = 24562;
inline constexpr uint32_t kResultProcessMissing = 24563;
inline constexpr uint32_t kResultUnauthorized1 = 24564;  // HTTP 401, "invalidReasonCode" 1
inline constexpr uint32_t kResultProcessExpressionInvalid = 24565;
inline constexpr uint32_t kResultSystemNotAllowed = 24571;
inline constexpr uint32_t kResultDialWatchdog = 24572;
inline constexpr uint32_t kResultAgentTokenInvalid = 24573;
inline constexpr uint32_t kResultRasManDisabled = 24574;
inline constexpr uint32_t kResultRasManNotStarted = 24575;

// Texts of the engine interface, exactly as a host receives them.
inline constexpr char kMsgInvalidCustomerId[] = "2015 Invalid customer ID";
inline constexpr char kMsgInvalidUsername[] = "2016 Invalid username";
inline constexpr char kMsgInvalidPassword[] = "2017 Invalid password";
inline constexpr char kMsgAlreadyReconnecting[] = "Already reconnecting";
inline constexpr char kMsgAlreadyConnecting[] = "Already connecting";
inline constexpr char kMsgAlreadyConnected[] = "Already connected";
inline constexpr char kMsgAlreadyDisconnecting[] = "Already disconnecting";
inline constexpr char kMsgAlreadyDisconnected[] = "Already disconnected";
inline constexpr char kMsgStoppedByDisconnect[] = "Stopped because of a disconnect command";
inline constexpr char kMsgAuthResultUnparsable[] = "2014 Unable to parse the authorization result";
inline constexpr char kMsgUnknownErrorU[] = "2009 Unknown error code(%u)";  // validation, discovery
inline constexpr char kMsgUnknownErrorD[] = "2009 Unknown error code(%d)";  // sign-in result
inline constexpr char kMsgTransportErrorU[] = "Unknow error %u";  // connect: transport code
inline constexpr char kMsgHttpStatusD[] = "Unknow error %d";      // connect: HTTP status
inline constexpr char kMsgConfigNotSaved[] = "2018 Failed to save configuration file";
inline constexpr char kMsgDatapathNotStarted[] = "2019 Can not start datapath";
inline constexpr char kMsgAgentTimeout[] =
    "2010 Request time out. The network might be unavailable";
inline constexpr char kMsgFilterListFailed[] = "2012 Can not get filter list";
inline constexpr char kMsgDriverNotRunning[] =
    "2013 The driver is not running, reinstall and try again";
inline constexpr char kMsgHelperNotRunning[] =
    "2033 The service is not running, reinstall and try again";
inline constexpr char kMsgTokenMissing[] = "2011 The token is invalid, please login again";
inline constexpr char kMsgAsyncAuthTimeout[] =
    "2039 Asynchronous authentication timed out, please try again";
inline constexpr char kMsgAgentTokenInvalid[] = "2020 Invalid Token";
inline constexpr char kMsgStatisticsThreadFailed[] = "Can not start statics thread";
inline constexpr char kMsgMonitorThreadFailed[] = "Can not start monitor thread";
// A host without a login window cannot complete these sign-ins; the command-line client can.
inline constexpr char kMsgOtpRequired[] =
    "2040 A one-time code is required; sign in with veltrano-cli login";
inline constexpr char kMsgBrowserSignIn[] =
    "2041 This tenant signs in through the browser; use veltrano-cli login";
inline constexpr char kMsgPlainPasswordRefused[] =
    "2042 The orchestrator's public key cannot be used; the password is not sent unencrypted "
    "over http";
inline constexpr char kMsgConnectNotAvailable[] = "Connecting is not available in this build";
inline constexpr char kMsgNotInitialised[] = "The engine is not initialised; call Init first";

struct ResultCodeInfo {
  uint32_t code;
  const char* message;  // the exact text, or "" when the code travels without one
  const char* raised_by;
};

// Every code the engine raises with its text; a code with several texts (87, 329) has a row
// for each.
const std::vector<ResultCodeInfo>& ResultCodeTable();

// The one text that goes with `code`; empty when the code has none, several, or is not the
// engine's own.
std::string EngineResultMessage(uint32_t code);

// A 401 answer's "invalidReasonCode" -> 24564 (1), 24532 (3), 24533 (5), 24552 (other).
uint32_t UnauthorizedResult(int invalid_reason_code);

// Results after which trying again cannot help: no token or the token was rejected.
bool IsUnrecoverableConnectResult(uint32_t code);

}  // namespace veltrano
