// Confirming a sign-in with a code sent by SMS: the orchestrator answered the password sign-in
// with a phone number (kWmPhoneVerification). Two workers serve the phone dialog: sending the
// code (with its delivery status) and the sign-in with the typed code.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

// To the phone dialog. wParam: a code below; text: the orchestrator's translated error text
// when there is one (sent, not posted).
inline constexpr uint32_t kWmSmsSendResult = kWmUser + 11;  // 1035
// wParam: 0 signed in, or a code below / HTTP status / transport error. A failure with an
// orchestrator text is sent with that text and lParam = the answer's numeric "code" (0 when it
// has none); see SmsVerifyFailureForgetsToken.
inline constexpr uint32_t kWmSmsVerifyResult = kWmUser + 12;  // 1036

inline constexpr uint32_t kSmsSendStarted = 4080;         // lock the Send button (posted first)
inline constexpr uint32_t kSmsUnusableAnswer = 4081;      // also: delivery status unreadable
inline constexpr uint32_t kSmsApprovalTimedOut = 4082;    // asynchronous approval ran out
inline constexpr uint32_t kSmsDeviceBindRequired = 4083;  // account: CurrentOtpValues().accountName
inline constexpr uint32_t kSmsDeliveryPending = 4084;     // still 427 after every status poll
inline constexpr uint32_t kSmsStillSending = 427;         // delivery status: keep polling
// Delivery states the dialog has texts for: 422, 423, 424, 426 (others: text 1629 with the code).

inline constexpr int kSmsStatusPolls = 10;
inline constexpr std::chrono::milliseconds kSmsStatusPollInterval{1500};

// What the phone dialog hands to its two workers.
struct PhoneAuthRequest {
  std::string customerId;
  std::string userName;
  std::string password;
  std::string phoneNumber;
  std::string code;            // the typed verification code (verification worker)
  std::string smsMiddleToken;  // the context's phoneMiddleToken
  std::string authUrl;         // the sign-in URL (setting "AuthUrl")
  bool credentialsEdited = false;
  bool autoLogin = false;
  MessageSink* window = nullptr;
};

// AuthUrl cut before its last "/" + "/verification/send".
std::string SmsSendUrl(const std::string& auth_url);
// The send URL cut before its first "/api" + "/api/mobile/smsStatus".
std::string SmsStatusUrl(const std::string& send_url);

// The number as the dialog shows it: its last 15 characters, or "Invalid Number" when empty.
std::string PhoneNumberShown(const std::string& phone);

// A typed code the OK button may send: not empty and not the cue text "Verification Code".
bool IsUsableVerificationCode(const std::string& code);

// Send worker: posts kSmsSendStarted, sends the code, then follows its delivery status (at most
// kSmsStatusPolls polls, kSmsStatusPollInterval apart through the platform clock) and reports the
// first state other than 427 (0 = delivered), kSmsDeliveryPending, or the failure. Returns the
// last code it reported.
uint32_t SendSmsCode(const PhoneAuthRequest& request);

// Verification sign-in worker: the password or token sign-in with "verification". On success
// stores "AuthToken" (and what a login result stores) and posts 0. Returns the code reported.
uint32_t VerifySmsSignIn(const PhoneAuthRequest& request);

// A failed verification that makes the dialog forget the saved token, password and close with
// Cancel: HTTP 401, or an orchestrator code 401, 1108, 1112 or 1025. Decided on the numbers,
// never on the display text.
bool SmsVerifyFailureForgetsToken(uint64_t wparam, int64_t lparam);

}  // namespace veltrano
