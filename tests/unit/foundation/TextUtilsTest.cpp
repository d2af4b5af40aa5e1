/*
 * Table-driven unit tests for the text helpers. Most tests walk a list of input and
 * expected-output pairs in one loop and print the failing input beside the mismatch. FixedClock is
 * installed through a ScopedPlatform so CurrentTimeMillis can be compared with a known instant.
 * The regex tests check results, refusals of unsupported syntax, and the limits
 * kMaxRegexPatternBytes and kMaxRegexTextBytes on pattern and text size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ScopedPlatform.h"
#include "foundation/TextUtils.h"

namespace veltrano {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Stripping works on UTF-8 code points: C0 controls, DEL and C1 controls are dropped and other
// characters, U+00A0 included, stay; bytes that are not valid UTF-8 become U+FFFD, so an overlong
// form never turns into a control.
TEST(TextUtilsTest, RemoveControlChars) {
  const Pairs cases = {
      {" 1001\t\r\n", " 1001"},
      {"a\x1b[0m\x7f"
       "b",
       "a[0mb"},
      {"a\xC2\x9F"
       "b\xC2\xA0",
       "ab\xC2\xA0"},  // C1 dropped, no-break space kept
      {"密码\x01", "密码"},
      {"\xC0\x8A", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong newline is not a newline
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveControlChars(in), out) << in;
}

TEST(TextUtilsTest, UnescapeNewlines) {
  // A backslash followed by n becomes CRLF except at the very start, and any other backslash is
  // dropped; "a\\nb" loses both backslashes, and the n still becomes CRLF, giving one line break.
  const Pairs cases = {
      {R"(Fixed crash.\nFaster login.)", "Fixed crash.\r\nFaster login."},
      {R"(a\n\nb)", "a\r\n\r\nb"},
      {R"(\nstart)", "nstart"},  // a pair at the very start is not turned
      {R"(x\n)", "x\r\n"},
      {R"(C:\path\to)", "C:pathto"},
      {R"(a\\nb)", "a\r\nb"},
      {"plain n text", "plain n text"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UnescapeNewlines(in), out) << in;
}

TEST(TextUtilsTest, UrlEncode) {
  // Only the characters of the second case and the space are escaped, as upper-case %XX; the URL
  // delimiters & = / ? # + stay, and UTF-8 bytes such as the Chinese pass through unchanged.
  const Pairs cases = {
      {"a b", "a%20b"},
      {R"("%:[\]^{|})", "%22%25%3A%5B%5C%5D%5E%7B%7C%7D"},
      {"a&b=c/d?e#f+g", "a&b=c/d?e#f+g"},
      {"用户 1", "用户%201"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlEncode(in), out) << in;
}

// Width counts columns: code points up to U+00FF take one and higher ones take two. The text is
// cut after the last whole character that fits, and "..." is added only when something was cut.
// For "ab中" at width 3, a and b fill 2 columns and 中 would reach 4, giving "ab...".
TEST(TextUtilsTest, TruncateForDisplay) {
  struct Case {
    std::string text;
    int width;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abcdef", 4, "abcd..."},
      {"abcd", 4, "abcd"},
      {"", 4, ""},
      {"a", 0, "..."},
      {"中文字", 4, "中文..."},
      {"ab中", 3, "ab..."},
      {"éèêë", 4, "éèêë"},  // code points below 255 are one column wide
      {"ÿĀ", 2, "ÿ..."},    // U+00FF and U+0100 are two
      {"123456789012345", 12, "123456789012..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateForDisplay(c.text, c.width), c.expected) << c.text << " / " << c.width;
  }
}

TEST(TextUtilsTest, FormatTrafficRate) {
  struct Case {
    uint64_t bits_per_second;
    const char* number;
    const char* unit;
  };
  // One decimal is printed, and the unit only moves up once the value exceeds 1000 of the current
  // one: 999999 is 999.999 Kbps, printed "1000.0", and 1000000 stays Kbps, while 1001000 becomes
  // "1.0 Mbps".
  const std::vector<Case> cases = {
      {0, "0.0", "Kbps"},
      {500, "0.5", "Kbps"},
      {1000, "1.0", "Kbps"},
      {1500, "1.5", "Kbps"},
      {999999, "1000.0", "Kbps"},
      {1000000, "1000.0", "Kbps"},
      {1001000, "1.0", "Mbps"},
      {2500000, "2.5", "Mbps"},
      {1000000000, "1000.0", "Mbps"},
      {2500000000ULL, "2.5", "Gbps"},
      {40000000000000ULL, "40000.0", "Gbps"},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    // The unit starts as "stale" so every case proves FormatTrafficRate sets it.
    std::string unit = "stale";
    EXPECT_EQ(FormatTrafficRate(c.bits_per_second, unit), c.number) << c.bits_per_second;
    EXPECT_EQ(unit, c.unit) << c.bits_per_second;
  }
}

// Prefix lengths of 32 and 255 print the bare address, and any other low byte is printed as a "/n"
// suffix.
TEST(TextUtilsTest, FormatIPv4) {
  const uint32_t address = 0x0164A8C0;  // 192.168.100.1, first octet in the lowest byte
  EXPECT_EQ(FormatIPv4(address, 32), "192.168.100.1");
  EXPECT_EQ(FormatIPv4(address, 255), "192.168.100.1");
  EXPECT_EQ(FormatIPv4(address, 0), "192.168.100.1/0");
  EXPECT_EQ(FormatIPv4(address, 24), "192.168.100.1/24");
  EXPECT_EQ(FormatIPv4(address, 0x118), "192.168.100.1/24");  // only the low byte counts
  EXPECT_EQ(FormatIPv4(0xFFFFFFFF, 31), "255.255.255.255/31");
}

TEST(TextUtilsTest, IsIPv4Text) {
  // Parts must be digits worth at most 255 (leading zeros allowed). Empty parts and extra parts
  // pass, while a trailing space, a sign, a letter, or a text of 5 or 16 characters fails.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.2.3.4", true},           {"192.168.100.200", true},    {"255.255.255.255", true},
      {"010.001.0.0", true},       {"1.2.3.4.5", true},  // the number of parts is not checked
      {"1..2.3.4", true},          {"256.1.1.1", false},         {"1.2.3.a", false},
      {"1.2.3.4 ", false},         {"-1.2.3.4", false},          {"1.2.3", false},  // too short
      {"192.168.100.2000", false},                                                  // too long
      {"orch.example.com", false}, {"1.2.3.99999999999", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsIPv4Text(text), expected) << text;
}

TEST(TextUtilsTest, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // A version with more dot-separated parts ranks higher whatever the numbers, so "1.2.3" beats
  // "2.0". Equal part counts compare numerically from the left, so "1.01" equals "1.1". Empty
  // parts are skipped, and a 20-digit part still compares as larger.
  const std::vector<Case> cases = {
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"1.2.3", "2.0", 1},
      {"2.0", "1.2.3", -1},
      {"1.2.3", "1.3", 1},
      {"3.0.1", "3.0.2", -1},
      {"3.1.0", "3.0.9", 1},
      {"1.0", "1.0", 0},
      {"1.01", "1.1", 0},
      {"1..2", "1.2", 0},
      {"", "1", -1},
      {"", "", 0},
      {"1.0.0.12", "1.0.0.9", 1},
      {"99999999999999999999.0", "1.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(TextUtilsTest, ResolveHostIPv4) {
  std::string text;
  EXPECT_TRUE(ResolveHostIPv4("localhost", text));
  EXPECT_EQ(text, "127.0.0.1");

  EXPECT_TRUE(ResolveHostIPv4("10.1.2.3", text));
  EXPECT_EQ(text, "10.1.2.3");

  EXPECT_FALSE(ResolveHostIPv4("no-such-host.invalid", text));
  // rfind with position 0 only matches at the start, so this is a prefix check on the error text.
  EXPECT_EQ(text.rfind("Failed to call GetAddrInfo with error code ", 0), 0u) << text;
  // An empty host fails too.
  EXPECT_FALSE(ResolveHostIPv4("", text));
}

// Now is pinned to one instant, Steady returns the epoch and SleepFor returns at once, so only Now
// feeds CurrentTimeMillis.
class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() override { return now_; }
  std::chrono::steady_clock::time_point Steady() override { return {}; }
  void SleepFor(std::chrono::milliseconds) override {}

 private:
  std::chrono::system_clock::time_point now_;
};

TEST(TextUtilsTest, CurrentTimeMillisComesFromThePlatformClock) {
  // Without fakes the value comes from the system clock: not later than a reading taken just after
  // it, and within a minute of it.
  const int64_t before = CurrentTimeMillis();
  const int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  EXPECT_LE(before, real);
  EXPECT_GT(before, real - 60000);

  FixedClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)));
  platform::Platform fakes;
  fakes.clock = &clock;
  testing::ScopedPlatform scope(fakes);
  EXPECT_EQ(CurrentTimeMillis(), 1700000000123);
}

TEST(TextUtilsTest, RegexMatch) {
  struct Case {
    std::string text;
    std::string pattern;
    bool expected;
  };
  // The whole text must match whether or not the pattern is anchored. Leading lookaheads are each
  // tested on the whole text; lookarounds anywhere else, an unclosed group and backreferences make
  // the pattern refused, which reads as no match.
  const std::vector<Case> cases = {
      {"abc12345", "^[a-z0-9]{8,}$", true},
      {"abc1234", "[a-z0-9]{8,}", false},
      {"xabcx", "abc", false},  // the whole text must match
      {"Passw0rd", "(?=.*[0-9])(?=.*[A-Z]).{8,16}", true},
      {"password", "(?=.*[0-9])(?=.*[A-Z]).{8,16}", false},
      // Lookaheads at the start, as password rules write them; each is tested on its own.
      {"abc12345", "^(?=.*[A-Za-z])(?=.*[0-9]).*$", true},
      {"12345678", "^(?=.*[A-Za-z])(?=.*[0-9]).*$", false},
      {"abc 1234", "^(?!.*\\s)(?=.*\\d).{8,}$", false},
      {"abc_1234", "^(?!.*\\s)(?=.*\\d).{8,}$", true},
      {"a(b)1", "^(?=.*[()])(?=.*\\))[^)]*\\).*$", true},  // parentheses inside classes
      {"abc", "a(?=b)bc", false},                          // lookarounds elsewhere are refused
      {"abc", "(?=a", false},
      {"aa", "(a)\\1", false},  // so are backreferences
      {"/x", "\\/x", true},
      {"密码abc", "密码[a-z]+", true},
      {"", "", true},
      // Invalid patterns never match and never throw.
      {"abc", "(", false},
      {"abc", "[a-", false},
      {"abc", "a{2,1}", false},
      {"abc", "\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegexMatch(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
  }
}

// Patterns come from the orchestrator: none may hang or crash the client.
TEST(TextUtilsTest, RegexMatchIsLinearAndBoundsThePattern) {
  // Exponential for a backtracking engine (minutes for std::regex), linear here.
  EXPECT_FALSE(RegexMatch(std::string(30, 'a') + "b", "^(a+)+$"));
  // Thirty a's give (a+)+ about 2^30 ways to split the run, which is what a backtracking engine
  // would try before failing.
  EXPECT_TRUE(RegexMatch(std::string(30, 'a'), "^(a+)+$"));
  std::string reason;
  // Stacked quantifiers are refused with a reason rather than read as one star.
  EXPECT_FALSE(IsValidRegex("^a*****$", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(RegexMatch("aaab", "^a*****$"));

  // Deep nesting: no recursion within the bound, refused beyond it (20,000 levels overflowed
  // the stack of the recursive engine).
  const auto nested = [](size_t depth) {
    return std::string(depth, '(') + "a" + std::string(depth, ')');
  };
  // The pattern for depth d has 2d+1 bytes, so depth (kMaxRegexPatternBytes - 1) / 2 is the
  // deepest that fits the bound.
  EXPECT_TRUE(RegexMatch("a", nested((kMaxRegexPatternBytes - 1) / 2)));
  EXPECT_FALSE(IsValidRegex(nested(20000), &reason));
  EXPECT_NE(reason.find("longer than"), std::string::npos) << reason;
  EXPECT_FALSE(RegexMatch("a", nested(20000)));
  // Wrapping an oversized pattern in a leading lookahead does not get it past the bound.
  EXPECT_FALSE(RegexMatch("a", "(?=" + nested(20000) + ")a"));
}

TEST(TextUtilsTest, RegexMatchCapsTheTextLength) {
  const std::string longest(kMaxRegexTextBytes, 'a');
  // A recursive pattern over the longest allowed text must not exhaust the stack.
  EXPECT_TRUE(RegexMatch(longest, "(a|b)*"));
  // One byte past kMaxRegexTextBytes makes any pattern fail, even ".*".
  EXPECT_FALSE(RegexMatch(longest + "a", "(a|b)*"));
  EXPECT_FALSE(RegexMatch(longest + "a", ".*"));
}

}  // namespace
}  // namespace veltrano
