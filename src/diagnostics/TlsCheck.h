// After a connect that failed at the secure connection, the main window checks whether TLS 1.2
// is turned off and offers to turn it on; the fix prompt's texts for its other codes live here
// too. Linux has no system-wide TLS switch: what is checked is whether the client's own TLS
// setup allows TLS 1.2 (its setting "TlsMinimumVersion" and the TLS library's configured
// bounds), and the fix sets the client's minimum back to TLS 1.2.
#pragma once

#include <cstdint>

namespace veltrano {

// The fix prompt's code for TLS 1.2.
inline constexpr uint32_t kFixCodeTls = 12031;
inline constexpr uint32_t kFixCodeIpsecPrerequisite = 13;
inline constexpr uint32_t kFixCodeStopChecking = 4320;
inline constexpr uint32_t kFixCodeServiceNotRunning = 1062;

// The fix prompt's text: text `text_id`, formatted with the code when `with_code`.
struct FixPromptText {
  uint32_t text_id = 0;
  bool with_code = false;
};
FixPromptText FixPromptTextFor(uint32_t code, bool windows_major6);

// Whether a connect failure with `code` runs the TLS check (12029, 12031, 12157, 0x80090305).
bool IsTlsCheckCode(uint32_t code);

struct TlsCheckDecision {
  bool tls12_off = false;  // show text 1435 (logged at ERROR) instead of the failure text
  bool offer_fix = false;  // then show the fix prompt with kFixCodeTls
};
// Logs as the check goes (numbered 1579, 1580). Without TLS 1.2 turned off the window shows the
// failure text itself; an offer the user already accepted for this code is not made again
// (setting "ErrorHasFix").
TlsCheckDecision CheckTlsAfterFailure(uint32_t code);

// The prompt's OK for kFixCodeTls: sets the client's minimum to TLS 1.2. True when TLS 1.2 is
// now allowed and was not before ("No need to set ..." is logged when it already was).
bool ApplyTlsFix();

// The user's answer to the offer: OK logs 1581 and stores "ErrorHasFix" = code; cancel logs 1583.
void RecordTlsFixAnswer(uint32_t code, bool accepted);

}  // namespace veltrano
