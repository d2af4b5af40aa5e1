/*
 * Turns an upgrade check result into one of three outcomes: offer the upgrade now, only show a
 * badge, or do nothing. It weighs the server's newer, ignore and force flags against the user's
 * stored "later" and "skip" choices. Every call also stores the result as the process-wide latest
 * under a mutex, and whether an earlier result existed changes how a postponed version is treated.
 */
#include "upgrade/UpgradePolicy.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"

namespace veltrano {

namespace {

std::mutex g_latest_mutex;
// Empty until the first UpgradePolicy call, or after ForgetLatestUpgradeInfoForTesting; once set,
// later calls count as repeat checks.
std::optional<UpgradeInfo> g_latest;

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

}  // namespace

UpgradeDecision UpgradePolicy(const UpgradeInfo& info, const std::string& today_in) {
  UpgradeDecision d;
  std::string later_date = GetSettingString("UpgradeLaterBtnClickDate", "0");
  std::string today = today_in.empty() ? Today() : today_in;
  std::string later_version = GetSettingString("UpgradeLaterBtnClickVersion");
  std::string skip = GetSettingString("SkipVersion");
  std::optional<UpgradeInfo> previous;
  {
    std::lock_guard lock(g_latest_mutex);
    previous = g_latest;
    g_latest = info;
  }
  if (!info.newer || info.ignore) return d;
  d.available = true;
  // A skipped version gets neither a badge nor an offer, unless the server forces it.
  if (!skip.empty() && skip == info.newVersion && !info.force) return d;
  d.showBadge = true;
  if (info.force) {
    WriteLog("Force upgrade", kLogInfo);
    d.showNow = true;
  }
  if (previous) {
    WriteLogF(kLogInfo,
              "check again, last version is %s, new version is %s, last date is %s, now is %s",
              {later_version, info.newVersion, later_date, today});
    // On a repeat check a postponed version stays quiet for the rest of the process; only a
    // different version is offered again.
    if (later_version != info.newVersion) d.showNow = true;
  } else {
    WriteLogF(kLogInfo,
              "First check, last version is %s, new version is %s, last date is %s, now is %s",
              {later_version, info.newVersion, later_date, today});
    if (later_version == info.newVersion) {
      // Fixed-width "%Y%m%d" strings order the same way as the days they name, and the default "0"
      // sorts below any such day, so a postponed version returns on any later day.
      if (today.compare(later_date) > 0) d.showNow = true;
    } else {
      d.showNow = true;
    }
  }
  return d;
}

std::optional<UpgradeInfo> LatestUpgradeInfo() {
  std::lock_guard lock(g_latest_mutex);
  return g_latest;
}

int UpgradeRecheckDelayMs(const UpgradeInfo& info) {
  // Example: a period of 5 becomes 30, giving 1,800,000 ms; the upper bound caps the result at
  // 86,400,000, which fits in an int.
  const int minutes =
      std::clamp(info.checkingPeriod, kMinCheckingPeriodMinutes, kMaxCheckingPeriodMinutes);
  return minutes * 60000;
}

void ForgetLatestUpgradeInfoForTesting() {
  std::lock_guard lock(g_latest_mutex);
  g_latest.reset();
}

}  // namespace veltrano
