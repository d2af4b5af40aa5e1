// Recovering a lost authenticator with the recovery code shown at binding time: the orchestrator
// answers with a new key to bind and a new middle token.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

// To the recovery dialog. wParam: 0 recovered, else the HTTP status or the transport error;
// text: the orchestrator's translated error text when there is one (sent, not posted).
inline constexpr uint32_t kWmOtpRecoverResult = kWmUser + 22;  // 1046

inline constexpr size_t kRecoveryCodeLength = 16;

// The recovery URL: the sign-in URL with its last path segment "auth" replaced by
// "recoverOtpKey" (any other last segment is replaced as well); "/auth" elsewhere in the URL is
// left alone.
std::string OtpRecoveryUrl(const std::string& auth_url);

enum class RecoveryCodeCheck {
  kOk,
  kEmpty,      // prompt 1348
  kMalformed,  // prompt 1350
};

// Removes spaces and control characters from `code`, then checks it: exactly 16 characters of
// 0-9, A-Z, a-z.
RecoveryCodeCheck CheckRecoveryCode(std::string& code);

struct OtpRecoveryRequest {
  std::string url;  // OtpRecoveryUrl(ctx.authUrl)
  std::string customerId;
  std::string otpMiddleToken;  // CurrentOtpValues().otpMiddleToken
  std::string recoverCode;     // checked with CheckRecoveryCode
  MessageSink* window = nullptr;
};

// The recovery worker. On success the answer's "otpKey", "accountName" and "otpMiddleToken"
// become the current OTP values (CurrentOtpValues) and kWmOtpRecoverResult 0 is posted; the
// window then posts kWmOtpRequired to itself, which opens the binding page with the new key.
// Returns the result code it reported.
uint32_t RecoverOtpKey(const OtpRecoveryRequest& request);

}  // namespace veltrano
