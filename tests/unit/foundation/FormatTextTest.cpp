#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/FormatText.h"

namespace veltrano {
namespace {

TEST(FormatText, ConversionsFlagsWidthAndPrecision) {
  EXPECT_EQ(FormatText("%5d|%-5s|%.2s|%05.1f|%x|%u", {42, "ab", "abcdef", 3.14159, 255, -1}),
            "   42|ab   |ab|003.1|ff|4294967295");
  EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and ");  // a conversion without argument
  EXPECT_EQ(FormatText("100%% %lu%c", {7u, 'x'}), "100% 7x");
  EXPECT_EQ(FormatText("%s", {12}), "12");  // a number for %s prints as a number
  EXPECT_EQ(FormatText("tail %", {1}), "tail %");
}

// Formats come from text tables; a typo must neither end the program nor allocate without
// bound. Widths and precisions are read up to kMaxFormatWidth.
TEST(FormatText, MalformedAndHugeWidthsAreBounded) {
  struct Case {
    std::string format;
    size_t length;  // of the result
  };
  const std::vector<Case> cases = {
      {"%--10s", 10},                                  // doubled flag: still left-aligned to 10
      {"%-+- 10s", 10},                                //
      {"%3000000000s", kMaxFormatWidth},               // would be 3 GB
      {"%99999999999999999999999s", kMaxFormatWidth},  // beyond 64 bits
      {"%.99999999999999999999s", 2},                  // precision only limits
      {"%3000000000d", kMaxFormatWidth},
      {"%.3000000000f", kMaxFormatWidth + 2},  // "1." and the bounded precision
      {"%1-0s", 2},                            // out-of-order parts are ignored
      {"%1.2.3s", 2},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_NO_THROW(out = FormatText(c.format, {c.format.back() == 'f'   ? FormatArg(1.0)
                                                : c.format.back() == 'd' ? FormatArg(7)
                                                                         : FormatArg("ab")}))
        << c.format;
    EXPECT_EQ(out.size(), c.length) << c.format;
  }
  EXPECT_EQ(FormatText("%--4s|", {"ab"}), "ab  |");
  EXPECT_EQ(FormatText("%1.2.3s|", {"abc"}), "ab|");
}

}  // namespace
}  // namespace veltrano
