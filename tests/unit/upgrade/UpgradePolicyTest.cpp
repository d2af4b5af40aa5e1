/*
 * Tests how UpgradePolicy turns an offer, the skip and postpone settings, and an optional date
 * into whether an upgrade is available, badged or shown at once. UpgradePolicy also records each
 * offer as the latest, which is state that outlives a test, so it is forgotten before and after
 * each one.
 */
#include <gtest/gtest.h>

#include "ScopedPlatform.h"
#include "foundation/SettingsStore.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano {
namespace {

// An offer from 1.0.0 that reports itself newer; tests change single fields from here.
UpgradeInfo Offer(const std::string& version, bool force = false) {
  UpgradeInfo info;
  info.currentVersion = "1.0.0";
  info.newVersion = version;
  info.newer = true;
  info.force = force;
  return info;
}

class UpgradePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetLatestUpgradeInfoForTesting(); }
  void TearDown() override { ForgetLatestUpgradeInfoForTesting(); }
  testing::IsolatedFoundation world_;
};

TEST_F(UpgradePolicyTest, NothingToOfferWhenNotNewerOrIgnored) {
  UpgradeInfo same = Offer("1.0.0");
  same.newer = false;
  auto d = UpgradePolicy(same);
  EXPECT_FALSE(d.available || d.showBadge || d.showNow);
  UpgradeInfo ignored = Offer("2.0");
  ignored.ignore = true;
  d = UpgradePolicy(ignored);
  EXPECT_FALSE(d.available || d.showBadge || d.showNow);
  // Even an ignored offer is recorded as the latest.
  ASSERT_TRUE(LatestUpgradeInfo());
  EXPECT_TRUE(LatestUpgradeInfo()->ignore);
}

TEST_F(UpgradePolicyTest, SkippedVersionIsSilentUnlessForced) {
  SetSettingString("SkipVersion", "1.5");
  auto d = UpgradePolicy(Offer("1.5"));
  EXPECT_TRUE(d.available);
  EXPECT_FALSE(d.showBadge || d.showNow);
  d = UpgradePolicy(Offer("1.5", true));
  EXPECT_TRUE(d.showNow && d.showBadge);
}

TEST_F(UpgradePolicyTest, LaterComesBackOnceADayAndAtOnceForANewVersion) {
  SetSettingString("UpgradeLaterBtnClickDate", "20261213");
  // The date is passed in as text, such as 20261213, so the once-a-day rule is tested without the
  // clock.
  SetSettingString("UpgradeLaterBtnClickVersion", "1.5");
  // First check of a run, same day, same version: nothing shown.
  EXPECT_FALSE(UpgradePolicy(Offer("1.5"), "20261213").showNow);
  // A re-check in the same run: shown only for another version.
  EXPECT_FALSE(UpgradePolicy(Offer("1.5"), "20261213").showNow);
  EXPECT_TRUE(UpgradePolicy(Offer("1.6"), "20261213").showNow);
  // After a restart, the next day: shown again.
  ForgetLatestUpgradeInfoForTesting();
  EXPECT_TRUE(UpgradePolicy(Offer("1.5"), "20261214").showNow);
}

}  // namespace
}  // namespace veltrano
