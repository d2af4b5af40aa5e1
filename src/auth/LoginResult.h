// Reading the orchestrator's answer to a sign-in request: signed in, second factor needed,
// asynchronous approval to wait for, or failure; and telling the login window.
#pragma once

#include <cstdint>
#include <string>

#include "auth/LoginPage.h"
#include "platform/MessageSink.h"
#include "session/EngineContext.h"

namespace veltrano {

// Messages to the login window.
// wParam: result code (0 signed in); a failure text travels as the message's text (sent).
inline constexpr uint32_t kWmSignInResult = kWmUser + 2;
// Sent, text: the phone number an SMS code goes to.
inline constexpr uint32_t kWmPhoneVerification = kWmUser + 10;
// A one-time code is required (the OTP values below say whether to bind first).
inline constexpr uint32_t kWmOtpRequired = kWmUser + 21;

// wParam of kWmSignInResult when the orchestrator refuses this client version (the result code
// stays the HTTP status).
inline constexpr uint32_t kResultVersionTooLow = 24546;

// Bounds on the orchestrator's polling instructions, so a server cannot make the worker poll
// in a tight loop or wait for hours.
inline constexpr int kMinPollIntervalSeconds = 1;
inline constexpr int kMaxPollIntervalSeconds = 60;
inline constexpr int kMaxPollWaitSeconds = 300;
// Sign-in requests of one attempt, the re-sends after approved polls included.
inline constexpr int kMaxSignInCycles = 4;

// The one-time-password values of the last login result, kept process-wide for the binding
// and code pages.
struct OtpValues {
  std::string otpKey;          // secret to bind a new authenticator
  std::string otpMiddleToken;  // proves the first factor
  std::string otpRecoverCode;  // current recovery code (also kept in setting "OtpRecover")
  std::string accountName;     // account name as the orchestrator knows it (unescaped)
};
OtpValues CurrentOtpValues();
void SetOtpValues(const OtpValues& values);
void SetOtpRecoverCode(const std::string& code);
void SetOtpAccountName(const std::string& name);

// The last successful login result asked for a password change ("needResetPassword").
bool ResetRequired();
void SetResetRequired(bool required);

// Interprets one answer of a sign-in request (status 200 or not). `external` is true for single
// sign-on and DingTalk. On an asynchronous approval that became ready, `repeat` is set and
// `request_id_for_poll` holds the ID to send again; otherwise the window has been told the
// outcome. A second factor leaves result kResultOtpRequired and its middle token in
// CurrentOtpValues() (the context's OTP fields are emptied).
void HandleLoginResult(uint32_t error, uint32_t status, const std::string& answer,
                       const std::string& serial, bool external, EngineContext& ctx,
                       std::string& request_id_for_poll, bool& repeat,
                       LoginPage page = CurrentLoginPage());

// Polls "authResultCheckUrl" of `answer` until the approval is ready (`repeat` set), the
// orchestrator fails the request, or the attempts run out (24562). The URL must be on the
// orchestrator's own host (scheme, host and port of ctx.authUrl); the interval and the number
// of attempts are bounded by the constants above. Waits through CurrentPlatform().clock.
void PollAuthResult(const std::string& answer, const std::string& serial, EngineContext& ctx,
                    bool& repeat);

// A failed sign-in request -> result code, message and one notification of the window.
void MapLoginError(const std::string& answer, uint32_t error, uint32_t status, EngineContext& ctx);

// `url` has the scheme, host and port of `auth_url` (no user part, compared without case).
bool IsOnOrchestratorHost(const std::string& url, const std::string& auth_url);

// A sign-in's result: the context keeps the code and the message, the window gets the code.
void ReportSignInResult(EngineContext& ctx, uint32_t code, const std::string& message);

}  // namespace veltrano
