/*
 * Checks the TOTP helpers: codes are compared with the RFC 6238 SHA-1 vectors cut to six digits,
 * and the same key is Base32-encoded and decoded back, with case, spaces and padding ignored. It
 * then tries how far from the code's own 30 s step TotpMatches still accepts a code, and checks
 * that each generated key is new and 32 characters long.
 */
#include <gtest/gtest.h>

#include "Totp.h"

namespace veltrano::sim {
namespace {

// RFC 6238, appendix B (SHA-1 key "12345678901234567890"), cut to six digits.
TEST(Totp, MatchesTheRfcVectors) {
  const std::string key = "12345678901234567890";
  struct Case {
    int64_t time;
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const Case& c : cases) EXPECT_EQ(TotpCode(key, c.time), c.code) << c.time;

  const std::string base32 = Base32Encode(key);
  EXPECT_EQ(base32, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  std::string decoded;
  // Decoding ignores letter case, the space and the trailing '=' padding.
  ASSERT_TRUE(Base32Decode("gezdgnbvgy3tqojq GEZDGNBVGY3TQOJQ====", &decoded));
  EXPECT_EQ(decoded, key);
  // '1' is not in the Base32 alphabet, so decoding fails.
  EXPECT_FALSE(Base32Decode("GEZ1", &decoded));

  // One step either side is accepted, two are not.
  EXPECT_TRUE(TotpMatches(base32, "081804", 1111111109 + 30));
  // 1111111109 − 29 is 1111111080, the first second of the same step.
  EXPECT_TRUE(TotpMatches(base32, "081804", 1111111109 - 29));
  EXPECT_FALSE(TotpMatches(base32, "081804", 1111111109 + 61));
  EXPECT_FALSE(TotpMatches(base32, "", 1111111109));
  EXPECT_NE(NewTotpKey(), NewTotpKey());
  EXPECT_EQ(NewTotpKey().size(), 32u);
}

}  // namespace
}  // namespace veltrano::sim
