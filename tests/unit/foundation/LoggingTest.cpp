/*
 * Tests the logging layer end to end: each test creates an IsolatedFoundation so the log file
 * lives in its own data directory, writes through WriteLog and its numbered, formatted and debug
 * variants, and then reads the file back to check tags, masking, truncation, buffering and
 * trimming. The file is checked as six header bytes followed by UTF-16LE text, and world.LogText()
 * gives that text as UTF-8. Lines are held back by TakePendingLogLines until SetLogWindow installs
 * a sink. The local helpers build dated lines and write a log file directly.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "foundation/Logging.h"
#include "foundation/TextEncoding.h"

namespace veltrano {
namespace {

using testing::IsolatedFoundation;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

std::string DateDaysAgo(int days) {
  // Steps back whole 86400-second days from now and formats the local date as YYYY-MM-DD; a
  // negative count gives a future date, which the trim test uses.
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Replaces the log with the header and these lines.
void WriteLogLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  // The same six header bytes that a fresh log starts with, so TrimLogFile and ReadRecentLogLines
  // see a file in the layout the logger writes.
  WriteFileBytes(LogFilePath(), std::string("\xFF\xFE\0\0\x0A\0", 6) + Utf8ToUtf16LeBytes(text));
}

std::vector<std::string> LinesOf(const std::string& text) {
  // A trailing newline adds no empty last entry, because the loop ends once start reaches the
  // size: "a\nb\n" and "a\nb" both give {"a","b"}, and "" gives {}.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

TEST(Logging, NewFileHasHeaderThenUtf16Lines) {
  IsolatedFoundation world;
  WriteLog("hello 世界", kLogInfo);
  std::string bytes = ReadFileBytes(LogFilePath());
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE\0\0\x0A\0", 6));
  std::string line = Utf16LeBytesToUtf8(bytes.substr(6));
  // "YYYY-MM-DD HH:MM:SS [INFO] hello 世界\n"
  ASSERT_EQ(line.size(), 19 + 1 + 6 + 1 + std::string("hello 世界").size() + 1);
  EXPECT_EQ(line.substr(19), " [INFO] hello 世界\n");
  EXPECT_EQ(world.data_directory() + "/clientUI.log", LogFilePath());
}

TEST(Logging, LevelTagsEmptyMessagesAndContinuationLines) {
  IsolatedFoundation world;
  // Eight calls give seven lines: the empty message writes none, and the two-line message adds a
  // continuation line with no timestamp or tag.
  WriteLog("", kLogError);  // nothing
  WriteLog("a", kLogDebug);
  WriteLog("b", kLogWarn);
  WriteLog("c", kLogNotice);
  WriteLog("d", 7);
  WriteDebugLog("e");
  WriteLog("first\nsecond", kLogError);
  auto lines = LinesOf(world.LogText());
  ASSERT_EQ(lines.size(), 7u);
  // substr(20) skips the 19-character timestamp and the space after it.
  EXPECT_EQ(lines[0].substr(20), "[DEBUG] a");
  EXPECT_EQ(lines[1].substr(20), "[WARN] b");
  EXPECT_EQ(lines[2].substr(20), "[NOTICE] c");
  EXPECT_EQ(lines[3].substr(20), "[UNKNOWN] d");
  EXPECT_EQ(lines[4].substr(20), "[DEBUG] e");
  EXPECT_EQ(lines[5].substr(20), "[ERROR] first");
  EXPECT_EQ(lines[6], "second");
}

TEST(Logging, NumberedMessagesUseTheTableAndMissingEntriesWriteNothing) {
  IsolatedFoundation world;
  WriteLogId(kLogError, 1314, {"AuthUrl"});
  // Id 999999 has no table entry and the empty format yields an empty message, so these two calls
  // add nothing and four lines remain.
  WriteLogId(kLogError, 999999, {"x"});
  WriteDebugLogId(339, {"GetIpAddrTable", 5u});
  WriteLogIdPlain(244, kLogInfo);
  WriteDebugLogF("", {});
  WriteDebugLogF("%s=%d", {"n", -3});
  auto lines = LinesOf(world.LogText());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(20), "[ERROR] Invalid enciphered value for setting AuthUrl");
  EXPECT_EQ(lines[1].substr(20), "[DEBUG] Failed to call GetIpAddrTable, error code 5");
  EXPECT_EQ(lines[2].substr(20), "[INFO] Trying the backup discovery server");
  EXPECT_EQ(lines[3].substr(20), "[DEBUG] n=-3");
}

TEST(Logging, LinesWaitForTheWindowAndDebugLinesNeverReachIt) {
  IsolatedFoundation world;
  WriteLog("early", kLogInfo);
  WriteDebugLog("hidden");
  // Before a window is set, non-debug lines wait in the pending list; the debug line goes only to
  // the file.
  auto pending = TakePendingLogLines();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NE(pending[0].find("[INFO] early\n"), std::string::npos);

  testing::RecordingSink window;
  SetLogWindow(&window);
  WriteLog("late", kLogWarn);
  WriteDebugLog("hidden again");
  auto entries = window.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.id, 1025u);
  EXPECT_FALSE(entries[0].sent);
  EXPECT_NE(entries[0].message.text.find("[WARN] late"), std::string::npos);
  // Once a window is set, lines go to it and no longer pile up in the pending list.
  EXPECT_TRUE(TakePendingLogLines().empty());
}

// A body from a broken server may be megabytes: each line keeps a bounded part of it.
TEST(Logging, LongMessagesAreCutAtACharacter) {
  IsolatedFoundation world;
  // The text is kMaxLogMessageBytes + 5 bytes: "x" and kMaxLogMessageBytes - 1 letters are kept,
  // while the last "a" and "tail" make up the 5 bytes reported.
  const std::string long_text = "x" + std::string(kMaxLogMessageBytes, 'a') + "tail";
  WriteLog(long_text, kLogInfo);
  // A three-byte character across the bound is kept whole or not at all.
  WriteLog(std::string(kMaxLogMessageBytes - 1, 'b') + "世界", kLogInfo);
  auto lines = LinesOf(world.LogText());
  ASSERT_EQ(lines.size(), 2u);
  // substr(27) skips the timestamp, the space, "[INFO]" and the space after it (19 + 1 + 6 + 1).
  EXPECT_EQ(lines[0].substr(27),
            "x" + std::string(kMaxLogMessageBytes - 1, 'a') + "... (5 more bytes)");
  EXPECT_EQ(lines[1].substr(27), std::string(kMaxLogMessageBytes - 1, 'b') + "... (6 more bytes)");
}

TEST(Logging, SecretsOfTheMomentAreMaskedInEveryLine) {
  IsolatedFoundation world;
  testing::RecordingSink window;
  AddLogSecret("tok-1234");
  AddLogSecret("tok-1234\"tail");  // a value read past a stray quote holds the shorter one
  AddLogSecret("123");             // too short to mask
  WriteLog("answer {\"X-FH-AUTH-HEADER\":\"tok-1234\"tail\",\"n\":123} and tok-1234 again",
           kLogInfo);
  SetLogWindow(&window);
  WriteDebugLogF("debug %s", {"tok-1234"});
  WriteLog("window tok-1234", kLogWarn);
  SetLogWindow(nullptr);
  const std::string log = world.LogText();
  EXPECT_EQ(log.find("tok-1234"), std::string::npos) << log;
  EXPECT_EQ(log.find("tail"), std::string::npos) << log;
  // The longer secret is masked as a whole, so "tail" disappears too, while the short "123" stays
  // visible.
  EXPECT_NE(log.find("answer {\"X-FH-AUTH-HEADER\":\"***\",\"n\":123} and *** again"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("debug ***"), std::string::npos);
  // The debug line reaches only the file, so the window receives just the warning.
  ASSERT_EQ(window.Entries().size(), 1u);
  EXPECT_NE(window.Entries()[0].message.text.find("window ***"), std::string::npos);

  // A replacement that completes another occurrence is masked too.
  AddLogSecret("a***");
  // "aaa***" becomes "aa***", then "a***", then "***": masking repeats until no occurrence is
  // left.
  WriteLog("mask aaa*** end", kLogInfo);
  EXPECT_NE(world.LogText().find("mask *** end"), std::string::npos) << world.LogText();

  // Masked as written: a byte that is no UTF-8 is written as U+FFFD and must not complete one.
  const std::string replacement = "\xEF\xBF\xBD", not_utf8 = "\xFF";
  AddLogSecret("tok" + replacement + "end");
  WriteLog("bytes tok" + not_utf8 + "end", kLogInfo);
  EXPECT_NE(world.LogText().find("bytes ***"), std::string::npos) << world.LogText();

  // Only the latest secrets are kept.
  for (size_t i = 0; i < kMaxLogSecrets; ++i) AddLogSecret("newer-" + std::to_string(i));
  WriteLog("tok-1234 newer-0", kLogInfo);
  EXPECT_NE(world.LogText().find("tok-1234 ***"), std::string::npos);
}

TEST(Logging, PendingLinesAreBounded) {
  IsolatedFoundation world;
  for (size_t i = 0; i < kMaxPendingLogLines + 10; ++i)
    WriteLog("line " + std::to_string(i), kLogInfo);
  auto pending = TakePendingLogLines();
  ASSERT_EQ(pending.size(), kMaxPendingLogLines);
  EXPECT_NE(pending.front().find("line 10\n"), std::string::npos);  // the oldest went first
}

TEST(Logging, TrimDropsOldLinesUpToTheFirstRecentOne) {
  IsolatedFoundation world;
  const std::string old = DateDaysAgo(70) + " 10:00:00 [INFO] ";
  const std::string recent = DateDaysAgo(2) + " 10:00:00 [INFO] ";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;  // empty with `unchanged`
    bool unchanged;
  } cases[] = {
      {"all old", {old + "0", old + "1", old + "2"}, {}, false},
      {"old then recent",
       {old + "0", old + "1", "continuation", recent + "2", old + "3"},
       {recent + "2", old + "3"},
       false},
      {"first recent after the passed-over line", {old + "0", recent + "1", old + "2"}, {}, true},
      {"2020 and future dates are never recent",
       {recent + "0", "2020-12-31 10:00:00 [INFO] x", DateDaysAgo(-2) + " 10:00:00 [INFO] y",
        recent + "3"},
       {recent + "3"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLogLines(c.lines);
    std::string before = ReadFileBytes(LogFilePath());
    TrimLogFile();
    std::string after = ReadFileBytes(LogFilePath());
    if (c.unchanged) {
      // Raw bytes are compared so that a rewrite producing the same text would still be caught.
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(after.substr(0, 6), std::string("\xFF\xFE\0\0\x0A\0", 6));
    EXPECT_EQ(LinesOf(world.LogText()), c.expected);
  }
}

TEST(Logging, RecentLinesForDisplayNewestFirstWithoutDebugAndStopAtMarkers) {
  IsolatedFoundation world;
  const std::string d = DateDaysAgo(1);
  WriteLogLines({DateDaysAgo(30) + " 09:00:00 [INFO] passed over",
                 DateDaysAgo(20) + " 09:00:00 [INFO] too old", d + " 09:00:01 [INFO] one",
                 d + " 09:00:02 [DEBUG] debug", d + " 09:00:03 [ERROR] two",
                 d + " 09:00:04 [WARN] three marker-a marker-b", d + " 09:00:05 [NOTICE] four"});
  // The vector starts with a stale entry to show that the call replaces its contents rather than
  // appending.
  std::vector<std::string> lines{"stale"};
  ReadRecentLogLines("", "", lines);
  // Of the seven lines, the first is passed over, the 20-day line is too old and the debug line is
  // left out, leaving four lines, newest first.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], d + " 09:00:05 [NOTICE] four");
  EXPECT_EQ(lines[3], d + " 09:00:01 [INFO] one");

  ReadRecentLogLines("marker-a", "marker-b", lines);
  // With markers given, only lines older than the line that holds them remain, here "two" and
  // "one".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], d + " 09:00:03 [ERROR] two");
}

TEST(Logging, SplitLogLine) {
  struct Case {
    std::string line, date, time, tag, message;
  } cases[] = {
      {"2026-01-02 03:04:05 [INFO] a  b c", "2026-01-02", "03:04:05", "[INFO]", "a  b c"},
      {"2026-01-02 03:04:05", "2026-01-02", "03:04:05", "-", "-"},
      {"", "-", "-", "-", "-"},
  };
  for (const auto& c : cases) {
    // Each field is preset to "-" so the cases show that parts missing from a line leave the
    // caller's values untouched.
    std::string date = "-", time = "-", tag = "-", message = "-";
    SplitLogLine(c.line, date, time, tag, message);
    EXPECT_EQ(std::tie(date, time, tag, message), std::tie(c.date, c.time, c.tag, c.message))
        << c.line;
  }
}

}  // namespace
}  // namespace veltrano
