// The connected-time display: texts by elapsed time and language, a clock set back, the
// first tick's log line. The platform clock is a manual one, so no test waits.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "ManualClock.h"
#include "ScopedPlatform.h"
#include "UiTestSupport.h"
#include "foundation/NumberedTexts.h"
#include "ui/controls/CChronometer.h"

namespace veltrano::ui {
namespace {

int64_t Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct LanguageScope {
  explicit LanguageScope(uint32_t lang) : saved(UiLanguage()) { SetUiLanguage(lang); }
  ~LanguageScope() { SetUiLanguage(saved); }
  uint32_t saved;
};

TEST(ChronometerTest, TextsByElapsedTimeLanguageAndClockSetBack) {
  struct Case {
    uint32_t language;
    int64_t elapsed;  // negative: the start lies ahead, the clock was set back
    const char* text;
    const char* five_seconds_later;
  };
  // Each row is traced through two ticks: 3723 s shows 01:02:03 (3600 + 120 + 3). After 86399 s,
  // five more seconds give 86404 = 86400 + 4, so "1 Day 00:00:04". After 172799 s they give 172804
  // = 2 × 86400 + 4, where the plural "Days" appears. Negative rows expect 00:00:00 on both ticks
  // plus five seconds.
  const Case cases[] = {
      {1033, 0, "00:00:00", "00:00:05"},
      {1033, 3723, "01:02:03", "01:02:08"},
      {1033, 86399, "23:59:59", "1 Day 00:00:04"},
      {1033, 86400, "1 Day 00:00:00", "1 Day 00:00:05"},
      {1033, 172799, "1 Day 23:59:59", "2 Days 00:00:04"},
      {1033, 172800, "2 Days 00:00:00", "2 Days 00:00:05"},
      {2052, 86399, "23:59:59", "1天 00:00:04"},
      {2052, 86400, "1天 00:00:00", "1天 00:00:05"},
      {2052, 172800, "2天 00:00:00", "2天 00:00:05"},
      {1033, -3600, "00:00:00", "00:00:05"},
      {2052, -1, "00:00:00", "00:00:05"},
  };
  // Every case builds its own clock, platform, timers and chronometer, so each starts from a fresh
  // manual time with no timer left over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.language << " elapsed " << c.elapsed);
    LanguageScope language(c.language);
    testing::ManualClock clock;
    platform::Platform fakes;
    fakes.clock = &clock;
    testing::ScopedPlatform scope(fakes);
    testing::ManualUiTimers timers;
    CChronometer chronometer;

    const int64_t now = Seconds(clock.Now());
    // Right after Start the text reads 00:00:00 whatever the elapsed time; the real value shows
    // only once timer 1 fires, and here the test fires it by hand.
    chronometer.Start(now - c.elapsed);
    EXPECT_TRUE(chronometer.isVisible());
    EXPECT_EQ(chronometer.Text(), QStringLiteral("00:00:00"));
    // Timer 1 ticks once per second; the assertion requires Fire to report success before the text
    // is read.
    EXPECT_EQ(timers.Period(&chronometer, 1), 1000);
    ASSERT_TRUE(timers.Fire(&chronometer, 1));
    EXPECT_EQ(chronometer.Text(), QString::fromUtf8(c.text));
    // When the start lies ahead of the clock, the first tick moves the start time to now, so later
    // ticks count up from zero.
    if (c.elapsed < 0) {
      EXPECT_EQ(chronometer.StartTime(), now) << "counts again from now";
    }
    // Only one tick follows the five-second jump, yet the text gains five seconds: the text is
    // worked out from the clock, not from the number of ticks.
    clock.Advance(std::chrono::seconds(5));
    timers.Fire(&chronometer, 1);
    EXPECT_EQ(chronometer.Text(), QString::fromUtf8(c.five_seconds_later));

    // Stop must end timer 1 and hide the control.
    chronometer.Stop();
    EXPECT_FALSE(timers.IsActive(&chronometer, 1));
    EXPECT_FALSE(chronometer.isVisible());
  }
}

TEST(ChronometerTest, FirstTickLogsTheLocalTimeOnce) {
  testing::IsolatedFoundation foundation;
  testing::ManualClock clock;
  platform::Platform fakes;
  fakes.clock = &clock;
  testing::ScopedPlatform scope(fakes);
  testing::ManualUiTimers timers;
  CChronometer chronometer;

  // The expected line is built from the same manual clock the control reads, so the local time
  // matches to the second without any waiting.
  const std::time_t now = static_cast<std::time_t>(Seconds(clock.Now()));
  std::tm local{};
  ASSERT_TRUE(localtime_r(&now, &local));
  // "Now:" plus the 19-character date and time plus the terminator needs 24 bytes, which fits in
  // 32.
  char expected[32];
  ASSERT_GT(std::strftime(expected, sizeof expected, "Now:%Y-%m-%d %H:%M:%S", &local), 0u);

  // Two ticks fire; the search that starts after the first match must find no second "Now:".
  chronometer.Start(now - 10);
  timers.Fire(&chronometer, 1);
  timers.Fire(&chronometer, 1);
  const std::string log = foundation.LogText();
  const size_t first = log.find(expected);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Now:", first + 1), std::string::npos) << "logged on the first tick only";
}

}  // namespace
}  // namespace veltrano::ui
