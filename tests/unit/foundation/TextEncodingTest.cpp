#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/TextEncoding.h"

namespace veltrano {
namespace {

std::vector<char32_t> DecodeAll(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < text.size();) out.push_back(DecodeUtf8(text, pos));
  return out;
}

// Broken sequences give one U+FFFD per longest valid start, never eating a following character.
TEST(TextEncodingTest, DecodeUtf8ReplacesWhatIsNotUtf8) {
  constexpr char32_t R = kReplacementCharacter;
  const struct {
    std::string text;
    std::vector<char32_t> expected;
  } cases[] = {
      {"a\xE4\xB8\xAD", {U'a', 0x4E2D}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC0\x8A", {R, R}},                // overlong newline
      {"\xE0\x80\x80", {R, R, R}},         // overlong three-byte form
      {"\xED\xA0\x80", {R, R, R}},         // surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // past U+10FFFF
      {"\xE4\xB8", {R}},                   // cut at the end
      {"\xE4\xB8"
       "A",
       {R, U'A'}},  // cut before an ASCII letter
      {"\xF0\x9F\x98"
       "\xE4\xB8\xAD",
       {R, 0x4E2D}},
      {"\x80\xFF", {R, R}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAll(c.text), c.expected) << c.text;
}

TEST(TextEncodingTest, Utf16RoundTripKeepsAstralCharacters) {
  const std::string text = "密码 \xF0\x9F\x98\x80 ok";
  EXPECT_EQ(Utf8ToUtf16(text).size(), 8u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf16LeBytesToUtf8(Utf8ToUtf16LeBytes(text)), text);
}

}  // namespace
}  // namespace veltrano
