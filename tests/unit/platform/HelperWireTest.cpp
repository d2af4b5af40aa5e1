// The helper daemon's wire format and the address check every route method makes first.
#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/HelperWire.h"
#include "platform/linux/RouteTable.h"

namespace veltrano::platform {
namespace {

// The fields include an embedded zero byte and an empty field, so the round trip shows that fields
// are delimited by stated lengths and not by terminators.
TEST(HelperWireTest, FramesRoundTripAndAreCheckedBeforeTheyAreWhole) {
  const std::vector<std::string> fields{"SaveFilterConfig", std::string("a\0b", 3), ""};
  const std::string frame = EncodeHelperFrame(kHelperRequest, fields);
  std::vector<std::string> decoded;
  size_t used = 0;
  // Trailing bytes after a frame are left alone; used reports exactly the frame's own size, so a
  // caller can drop that much and keep "next".
  ASSERT_EQ(DecodeHelperFrame(frame + "next", kHelperRequest, kHelperMaxRequest, decoded, &used),
            FrameStatus::kComplete);
  EXPECT_EQ(decoded, fields);
  EXPECT_EQ(used, frame.size());
  // Every cut short of the whole frame waits for more.
  for (size_t cut = 0; cut < frame.size(); ++cut)
    EXPECT_EQ(DecodeHelperFrame(frame.substr(0, cut), kHelperRequest, kHelperMaxRequest, decoded),
              FrameStatus::kIncomplete)
        << cut;

  // Each copy changes a single header byte at offset 4, 12 or 11, and the cases below show how the
  // decoder reads each one.
  std::string version = frame;
  version[4] = 2;
  std::string long_field = frame;
  long_field[12] = 100;
  std::string stated_large = frame;
  stated_large[11] = 1;  // 16 MiB
  struct Case {
    const char* what;
    std::string bytes;
    FrameStatus status;
  } cases[] = {
      {"another magic, seen at the first byte", "X", FrameStatus::kMalformed},
      {"an HTTP request", "GET / HTTP/1.1\r\n", FrameStatus::kMalformed},
      {"another version, seen in the header", version.substr(0, 5), FrameStatus::kVersion},
      {"an answer where a request belongs", EncodeHelperFrame(kHelperAnswer, {"0"}),
       FrameStatus::kMalformed},
      {"a field longer than the payload", long_field, FrameStatus::kMalformed},
      {"no field at all", EncodeHelperFrame(kHelperRequest, {}), FrameStatus::kMalformed},
      {"over the bound, refused from the header alone", stated_large.substr(0, 12),
       FrameStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeHelperFrame(c.bytes, kHelperRequest, kHelperMaxRequest, decoded), c.status);
  }
  // A frame with one field more than kHelperMaxFields, even with every field empty, is malformed.
  EXPECT_EQ(DecodeHelperFrame(
                EncodeHelperFrame(kHelperRequest, std::vector<std::string>(kHelperMaxFields + 1)),
                kHelperRequest, kHelperMaxRequest, decoded),
            FrameStatus::kMalformed);
}

TEST(HelperWireTest, OnlyIPv4AddressesAndPrefixesPass) {
  struct Case {
    const char* text;
    std::optional<std::string> parsed;
  } cases[] = {
      {"198.51.100.7", "198.51.100.7/32"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"255.255.255.255/32", "255.255.255.255/32"},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4/33", std::nullopt},
      {"1.2.3.4/", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"01234.1.1.1", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"example.com", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto prefix = ParseIPv4Prefix(c.text);
    ASSERT_EQ(prefix.has_value(), c.parsed.has_value());
    if (prefix) EXPECT_EQ(FormatIPv4Prefix(*prefix), *c.parsed);
  }
  // Lists as JSON arrays read: blanks after commas, empty items skipped; one bad item fails all.
  const auto list = ParseIPv4List(" 10.20.0.0/16, 203.0.113.10,,");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_FALSE(ParseIPv4List("10.20.0.0/16, 203.0.113.10; reboot"));
}

}  // namespace
}  // namespace veltrano::platform
