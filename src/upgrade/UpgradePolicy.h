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
void ForgetLatestUpgradeInfoForTesting();

}  // namespace veltrano
