/*
 * Recovers the authenticator key with a recovery code. It derives the recovery endpoint from the
 * sign-in URL, checks the typed code, and posts the code with the pending one-time token. On
 * success, the new key, account name and token replace those in the current OTP values. Every
 * outcome reaches the window as kWmOtpRecoverResult, either posted with a code or sent with the
 * server's error text.
 */
#include "auth/OtpRecovery.h"

#include "auth/AuthConfig.h"
#include "auth/LoginResult.h"
#include "auth/ResponseErrors.h"
#include "auth/SecretMasking.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"

namespace veltrano {

namespace {

constexpr char kRecoverySegment[] = "recoverOtpKey";

bool IsCodeCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string OtpRecoveryUrl(const std::string& auth_url) {
  // Only the last segment of the path is the sign-in endpoint; a host or an earlier segment
  // that happens to hold "/auth" stays as it is.
  size_t path_end = auth_url.find_first_of("?#");
  std::string path = auth_url.substr(0, path_end);
  size_t scheme = path.find("://");
  size_t path_start = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path_start == std::string::npos) return path + "/" + kRecoverySegment;
  size_t last = path.rfind('/');
  return path.substr(0, last + 1) + kRecoverySegment;
}

RecoveryCodeCheck CheckRecoveryCode(std::string& code) {
  std::string kept;
  for (char c : code) {
    unsigned char u = static_cast<unsigned char>(c);
    // Spaces and control characters are dropped from the typed code in place; bytes of 0x80 and
    // above are kept and then fail the character check as malformed.
    if (u != ' ' && u >= 0x20 && u != 0x7F) kept += c;
  }
  code = kept;
  if (code.empty()) return RecoveryCodeCheck::kEmpty;
  if (code.size() != kRecoveryCodeLength) return RecoveryCodeCheck::kMalformed;
  for (char c : code) {
    if (!IsCodeCharacter(c)) return RecoveryCodeCheck::kMalformed;
  }
  return RecoveryCodeCheck::kOk;
}

uint32_t RecoverOtpKey(const OtpRecoveryRequest& request) {
  auto post = [&](uint32_t code) {
    if (request.window) request.window->Post(kWmOtpRecoverResult, code, 0);
    return code;
  };
  // The customer ID is quoted here, so only its escaping protects the body.
  std::string body =
      FormatText("{\"otpMiddleToken\":\"%s\",\"recoverCode\":\"%s\",\"customerId\":\"%s\"}",
                 {EscapeJsonString(request.otpMiddleToken), EscapeJsonString(request.recoverCode),
                  EscapeJsonString(request.customerId)});
  CHttpClient client;
  std::string bytes;
  uint32_t status = 0;
  uint32_t error = client.PostRequest(request.url, body, bytes, status, request.customerId,
                                      GetDeviceSerial(), true);
  const std::string answer = ResponseText(bytes);
  const std::vector<std::string> secrets = {GetJsonString(answer, "otpMiddleToken"),
                                            GetJsonString(answer, "otpKey"),
                                            GetJsonString(answer, "otpRecoverCode")};
  // The three secret values are registered with the log before anything from the answer is logged,
  // and they are masked again in the logged text.
  for (const std::string& secret : secrets) AddLogSecret(secret);
  if (error == 0 && status == 200) {
    WriteLog("Using recovery code: " + MaskJsonSecrets(answer, secrets), kLogInfo);
    OtpValues values = CurrentOtpValues();
    values.otpKey = secrets[1];
    values.accountName = JsonStringField(answer, "accountName");
    values.otpMiddleToken = secrets[0];
    SetOtpValues(values);
    return post(0);
  }
  WriteLog("Failed to send recovery code", kLogError);
  WriteLogId(kLogError, 284, {error, MaskJsonSecrets(answer, secrets), status});
  // An answer with a server message is sent with its text and with the HTTP status as the code,
  // and that status is returned. Without readable text, the code is the transport error, or the
  // status when the transport succeeded.
  if (error == 0 && answer.find("message") != std::string::npos) {
    std::string text = ResponseErrorText(answer);
    if (!text.empty()) {
      if (request.window) request.window->Send(kWmOtpRecoverResult, status, 0, text);
      return status;
    }
  }
  return post(error != 0 ? error : status);
}

}  // namespace veltrano
