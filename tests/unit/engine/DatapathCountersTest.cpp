// Reading the dispatch's status text into the tunnel's byte counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/DatapathCounters.h"
#include "engine/StatisticsLoops.h"

namespace veltrano {
namespace {

constexpr char kTunnel[] = "Tunnel(txbytes/rxbytes/txpkts/rxpkts): ";

// Each line carries the four counts after the fixed prefix. Only the first two, sent and received,
// are read.
std::string Line(const std::string& counts) { return kTunnel + counts + "\n"; }

// ParseDatapathCounters reads tunnel lines only after a State line. Once CONNECTED or UP is seen,
// every later tunnel line is summed. Before that, only the first tunnel line after each state
// counts. With no connected state at all, stalled is set. found is set only when some tunnel line
// was read. Missing counts read as 0, negative counts are skipped, and sums stop at the int64
// maximum.
TEST(DatapathCountersTest, StatusTexts) {
  struct Case {
    const char* name;
    std::string text;
    int64_t sent;
    int64_t received;
    bool found;
    bool stalled;
  };
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {"empty", "", 0, 0, false, false},
      {"tunnel lines without a state are not read", Line("10,20,1,1") + Line("30,40,1,1"), 0, 0,
       false, false},
      {"connected state sums every tunnel line",
       "State: CONNECTED\n" + Line("10,20,1,1") + Line("30,40,1,1"), 40, 60, true, false},
      {"another state, then UP: both tunnel lines count",
       "State: CONNECTING\n" + Line("10,20,0,0") + "State: UP\n" + Line("5,7,0,0"), 15, 27, true,
       false},
      {"only a state that is not connected: stalled",
       "Dispatch: x\nState: CONNECTING\n" + Line("10,20,0,0"), 10, 20, true, true},
      {"before a connected state only the first tunnel line after each state counts",
       "State: DOWN\n" + Line("1,2,0,0") + Line("4,8,0,0") + "State: CONNECTED\n" +
           Line("16,32,0,0"),
       17, 34, true, false},
      {"tunnel lines before the first state are skipped",
       Line("9,9,0,0") + "State: UP\n" + Line("1,1,0,0"), 1, 1, true, false},
      {"connected without tunnel lines", "State: CONNECTED\n", 0, 0, false, false},
      {"disconnected without tunnel lines", "State: DISCONNECTED\n", 0, 0, false, false},
      {"counters beyond 32 bits",
       "State: UP\n" + Line("5000000000,6000000000,0,0") + Line("5000000000,1,0,0"), 10000000000,
       6000000001, true, false},
      {"only the sent number", "State: UP\n" + Line("7"), 7, 0, true, false},
      {"no numbers", "State: UP\n" + Line("n/a"), 0, 0, true, false},
      {"a negative count is no count (it would show as a huge rate)",
       "State: UP\n" + Line("-5,-9223372036854775808,0,0") + Line("7,3,0,0"), 7, 3, true, false},
      {"sums saturate",
       "State: UP\n" + Line("9000000000000000000,1,0,0") + Line("9000000000000000000,1,0,0"), kMax,
       2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatapathCounters counters = ParseDatapathCounters(c.text);
    EXPECT_EQ(counters.sent, c.sent);
    EXPECT_EQ(counters.received, c.received);
    EXPECT_EQ(counters.found, c.found);
    EXPECT_EQ(counters.stalled, c.stalled);
  }
}

// FormatCounters writes both counts in full decimal, so values past 32 bits keep every digit.
TEST(DatapathCountersTest, CountersTextKeepsSixtyFourBits) {
  EXPECT_EQ(FormatCounters(5000000000, 4294967296), "5000000000,4294967296");
  EXPECT_EQ(FormatCounters(0, 0), "0,0");
}

}  // namespace
}  // namespace veltrano
