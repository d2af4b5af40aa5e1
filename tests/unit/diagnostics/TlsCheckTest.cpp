// The TLS check after a failed secure connection, its fix, and the fix prompt's texts.
#include <gtest/gtest.h>

#include "ScopedPlatform.h"
#include "diagnostics/TlsCheck.h"
#include "foundation/SettingsStore.h"
#include "foundation/TlsPolicy.h"

namespace veltrano {
namespace {

// FixPromptTextFor picks a text id from the failure code and the major6 flag. It also says whether
// the code is shown. The same code can give different texts: 4320 gives 1644 without the flag and
// 1645 with it. Both 1062 and 87 give 1121 with the code shown, while the other rows hide the
// code.
TEST(TlsCheckTest, FixPromptTexts) {
  struct Case {
    uint32_t code;
    bool major6;
    uint32_t text;
    bool with_code;
  } cases[] = {
      {13, false, 1610, false},  {4320, false, 1644, false},  {4320, true, 1645, false},
      {1062, false, 1121, true}, {12031, false, 1376, false}, {87, false, 1121, true},
  };
  for (const Case& c : cases) {
    const FixPromptText text = FixPromptTextFor(c.code, c.major6);
    EXPECT_EQ(text.text_id, c.text) << c.code;
    EXPECT_EQ(text.with_code, c.with_code) << c.code;
  }
  // IsTlsCheckCode accepts each of these four codes and refuses 12002, so only listed failures
  // lead into the TLS check.
  for (uint32_t code : {12029u, 12031u, 12157u, 0x80090305u}) EXPECT_TRUE(IsTlsCheckCode(code));
  EXPECT_FALSE(IsTlsCheckCode(12002));
}

TEST(TlsCheckTest, Tls12TurnedOffIsOfferedOnceAndTheFixTurnsItOn) {
  testing::IsolatedFoundation world;
  int minimum = 0, maximum = 0;
  // LibraryTlsBounds reports versions as whole numbers, with 1.2 written as 12, the same scale
  // ClientTlsMinimumVersion uses. A maximum of 0 is treated as having no upper bound.
  LibraryTlsBounds(minimum, maximum);
  if ((maximum != 0 && maximum < 12) || minimum > 12)
    GTEST_SKIP() << "this system's TLS library does not offer TLS 1.2 at all";

  // The default allows TLS 1.2: the failure text stays, no offer.
  TlsCheckDecision decision = CheckTlsAfterFailure(12031);
  EXPECT_FALSE(decision.tls12_off);
  EXPECT_FALSE(decision.offer_fix);
  // With nothing to change, ApplyTlsFix returns false and writes the "No need to set" line to the
  // log.
  EXPECT_FALSE(ApplyTlsFix());  // "No need to set ..."
  EXPECT_NE(world.LogText().find("No need to set TlsMinimumVersion"), std::string::npos);

  // Raising the minimum to 1.3 is what turns TLS 1.2 off, so the same failure code now both
  // reports it and offers the fix.
  ASSERT_TRUE(SetSettingPlainString(kTlsMinimumSetting, "1.3"));
  EXPECT_FALSE(ClientAllowsTls12());
  decision = CheckTlsAfterFailure(12031);
  EXPECT_TRUE(decision.tls12_off);
  EXPECT_TRUE(decision.offer_fix);

  // Declined: offered again next time. Accepted for this code: not offered again for it.
  RecordTlsFixAnswer(12031, false);
  EXPECT_TRUE(CheckTlsAfterFailure(12031).offer_fix);
  // Accepting stores the code in ErrorHasFix. The offer then stops only for that code, while 12157
  // below is still offered.
  RecordTlsFixAnswer(12031, true);
  EXPECT_EQ(GetSettingInt("ErrorHasFix", 0), 12031u);
  decision = CheckTlsAfterFailure(12031);
  EXPECT_TRUE(decision.tls12_off);
  EXPECT_FALSE(decision.offer_fix);
  EXPECT_TRUE(CheckTlsAfterFailure(12157).offer_fix);

  // The fix rewrites the setting to "1.2" and reports that it changed something.
  EXPECT_TRUE(ApplyTlsFix());
  EXPECT_EQ(GetSettingPlainString(kTlsMinimumSetting), "1.2");
  EXPECT_TRUE(ClientAllowsTls12());
  EXPECT_EQ(ClientTlsMinimumVersion(), 12);
}

TEST(TlsCheckTest, UnknownSettingValuesMeanTls12) {
  testing::IsolatedFoundation world;
  // Each of these values, whether below 1.2, empty, unparsable or 1.2 itself, reads as a minimum
  // of 12.
  for (const char* value : {"1.0", "1.1", "", "banana", "1.2"}) {
    SetSettingPlainString(kTlsMinimumSetting, value);
    EXPECT_EQ(ClientTlsMinimumVersion(), 12) << value;
  }
}

}  // namespace
}  // namespace veltrano
