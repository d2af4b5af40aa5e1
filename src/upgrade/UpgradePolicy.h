// What an upgrade check result means for the user: offer now, show a badge, or nothing.
#pragma once

#include <optional>
#include <string>

#include "upgrade/UpgradeCheck.h"

namespace veltrano {

struct UpgradeDecision {
  bool showNow = false;
  bool showBadge = false;
  bool available = false;
};

// Also keeps `info` as the process-wide latest result. `today` is "%Y%m%d" (local time; empty
// = now).
UpgradeDecision UpgradePolicy(const UpgradeInfo& info, const std::string& today = {});
std::optional<UpgradeInfo> LatestUpgradeInfo();

// The main window's wait before its next check (timer 1002): the offer's "checkingPeriod" in
// minutes x 60000, with the period kept within the bounds of UpgradeCheck.h, so a server value
// can neither overflow the product nor make the client ask every few seconds.
int UpgradeRecheckDelayMs(const UpgradeInfo& info);
void ForgetLatestUpgradeInfoForTesting();

}  // namespace veltrano
