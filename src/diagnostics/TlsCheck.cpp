/*
 * Decides, after a failed secure connect, whether TLS 1.2 is disabled in the client's own TLS
 * setup, applies the fix and records the user's answer to the offer. CheckTlsAfterFailure reads
 * "ErrorHasFix", which RecordTlsFixAnswer writes when the user accepts. Once an offer is accepted
 * for a code, it is not made again for that code. ApplyTlsFix makes the change itself.
 */
#include "diagnostics/TlsCheck.h"

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TlsPolicy.h"

namespace veltrano {

FixPromptText FixPromptTextFor(uint32_t code, bool windows_major6) {
  switch (code) {
    case kFixCodeIpsecPrerequisite:
      return {1610, false};
    case kFixCodeStopChecking:
      return {windows_major6 ? 1645u : 1644u, false};
    case kFixCodeTls:
      return {1376, false};
    default:  // 1062 included: the generic text names the code
      return {1121, true};
  }
}

bool IsTlsCheckCode(uint32_t code) {
  return code == 12029 || code == 12031 || code == 12157 || code == 0x80090305u;
}

TlsCheckDecision CheckTlsAfterFailure(uint32_t code) {
  TlsCheckDecision decision;
  std::string why;
  // When TLS 1.2 is allowed the failure has another cause, and both decision flags stay false.
  if (ClientAllowsTls12(&why)) return decision;
  WriteLogId(kLogInfo, 1579);
  WriteDebugLog(why);
  decision.tls12_off = true;
  // The default of -1 equals none of the TLS check codes, so when no answer has been stored the
  // offer is made.
  if (GetSettingInt("ErrorHasFix", static_cast<uint32_t>(-1)) == code) return decision;
  WriteLogId(kLogInfo, 1580);
  decision.offer_fix = true;
  return decision;
}

bool ApplyTlsFix() {
  // A minimum of 12 or lower already admits TLS 1.2, so nothing is written.
  if (ClientTlsMinimumVersion() <= 12) {
    WriteLog(std::string("No need to set ") + kTlsMinimumSetting, kLogInfo);
    return false;
  }
  uint32_t error = 0;
  if (!SetSettingPlainString(kTlsMinimumSetting, "1.2", &error)) {
    WriteLogF(kLogError, "Failed to set %s, error code %u", {kTlsMinimumSetting, error});
    return false;
  }
  std::string why;
  if (!ClientAllowsTls12(&why)) {
    // The library itself refuses TLS 1.2: the setting alone cannot turn it on.
    WriteLog(why, kLogError);
    return false;
  }
  return true;
}

void RecordTlsFixAnswer(uint32_t code, bool accepted) {
  if (!accepted) {
    WriteLogId(kLogInfo, 1583);
    return;
  }
  WriteLogId(kLogInfo, 1581);
  SetSettingInt("ErrorHasFix", code);
}

}  // namespace veltrano
