// Resetting a forgotten password with a code sent by SMS or e-mail, in two stages: find out how
// the account may be reset (QueryResetMode), then send a code (SendPhoneCode / SendMailCode) and
// submit the new password with it (SubmitPasswordReset). Each worker runs on its own thread with
// the page's context and reports to ctx.notifyWindow.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EngineContext.h"
#include "platform/MessageSink.h"

namespace veltrano {

// wParam: 0 or a code below / orchestrator code / HTTP status / transport error; text: the
// orchestrator's text when there is one (sent, not posted). Code 406 carries its "i18nKey".
inline constexpr uint32_t kWmResetModeResult = kWmUser + 24;       // 1048, stage 0
inline constexpr uint32_t kWmResetResult = kWmUser + 25;           // 1049, lParam 2 on a 200
inline constexpr uint32_t kWmResetPhoneCodeResult = kWmUser + 29;  // 1053
inline constexpr uint32_t kWmResetMailCodeResult = kWmUser + 30;   // 1054

inline constexpr uint32_t kResetRefused = 32;              // the reset answer said "success":false
inline constexpr uint32_t kResetUnusableAnswer = 4081;     // no middle token, no method, no id
inline constexpr uint32_t kResetMethodUnavailable = 4084;  // "resetPwdMethod" 3
inline constexpr uint32_t kResetNoService = 4085;          // the orchestrator has no reset (404)
inline constexpr uint32_t kResetNoContact = 4086;          // neither phone nor mailbox
inline constexpr uint32_t kResetNoPhone = 4087;            // SMS only, no phone
inline constexpr uint32_t kResetNoMailbox = 4088;          // e-mail only, no mailbox
inline constexpr uint32_t kResetSmsPending = 4090;         // SMS still 427 after every poll
inline constexpr uint32_t kResetMailPending = 4091;        // e-mail still 427 after every poll

// ctx.codeChannel values.
inline constexpr uint32_t kCodeChannelMail = 0;
inline constexpr uint32_t kCodeChannelPhone = 1;

// The process-wide channel state of the page.
struct ResetChannels {
  bool usePhone = true;       // the chosen channel
  bool bothChannels = false;  // the account may use either (the page shows the switch)
  int phoneResetTimes = 0;    // sent with the reset as "resetTimes"
  int mailResetTimes = 0;
  bool orchestratorContacted = false;  // network errors: orchestrator wording, else discovery's
};
ResetChannels CurrentResetChannels();
void SetResetUsePhone(bool use_phone);
// A code went out through that channel (result 0 of a send): its counter becomes 1.
void NoteResetCodeSent(bool phone);
void ResetPasswordResetStateForTesting();

// Stage 0. Reads ctx.customerIdText, ctx.customerId (taken from discovery when empty),
// ctx.userName; runs the reset form of discovery (unless "DebugOrchUrl" is set) into ctx.authUrl;
// asks "/api/mobile/v2/forgotpassword/mode"; writes ctx.maskedPhone, ctx.maskedMailbox,
// ctx.phoneMiddleToken, ctx.emailMiddleToken and the channels; loads ForgotPasswordRules().
// Reports kWmResetModeResult. Returns the code reported.
uint32_t QueryResetMode(EngineContext& ctx);

// Stage 1: send a code through the channel; reports kWmResetPhoneCodeResult /
// kWmResetMailCodeResult with 0 when delivered (the delivery status is polled through the
// platform clock), a delivery state, or the failure.
uint32_t SendPhoneCode(EngineContext& ctx);
uint32_t SendMailCode(EngineContext& ctx);

// Stage 1: the new password (ctx.password) with ctx.verificationCode through ctx.codeChannel.
// Reports kWmResetResult 0 (or kResetRefused). A refusal carrying "i18nKey" raises that
// channel's counter first.
uint32_t SubmitPasswordReset(EngineContext& ctx);

}  // namespace veltrano
