// The helper service's datapath stand-in against the real simulated dispatch process: starting
// the datapath sets the counters going and plays the agent's signal into the engine's events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "DispatchProcess.h"
#include "ScopedPlatform.h"
#include "engine/DispatchPipe.h"
#include "engine/EngineState.h"
#include "engine/HelperService.h"
#include "foundation/Logging.h"
#include "platform/standin/StandinTunnelHelper.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using platform::AgentReaction;
using platform::StandinTunnelHelper;
using platform::StandinTunnelHelperConfig;

// One parsed status answer. `state` stays empty, `tx` and `rx` stay -1 and `tunnel_lines` stays 0
// when the query fails or a part is missing, so a test can tell "no numbers" apart from a zero
// count.
struct Counters {
  std::string state;  // text after the first "State: "
  long long tx = -1;
  long long rx = -1;
  int tunnel_lines = 0;
};

// What the status answer says: the state word and the first tunnel line's byte counts.
Counters ReadCounters(DispatchPipe& pipe) {
  Counters counters;
  std::string text;
  // A failed query returns the defaults untouched: empty state, `tx`/`rx` of -1 and no tunnel
  // lines.
  if (pipe.QueryStatus(text) != 0) return counters;
  // The state word runs from just past the 7 characters of "State: " to the next newline. With no
  // newline, `find` gives npos, the length wraps to a huge value and `substr` takes the rest of
  // the text.
  size_t state = text.find("State: ");
  if (state != std::string::npos)
    counters.state = text.substr(state + 7, text.find('\n', state) - state - 7);
  const std::string tag = "Tunnel(txbytes/rxbytes/txpkts/rxpkts): ";
  // Every occurrence of the tag is counted, each search starting one past the last match. Only the
  // first occurrence is scanned, as its first two comma-separated numbers: txbytes and rxbytes.
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    // The post-increment compares the old count, so `sscanf` runs only for the first line while
    // later lines just raise the count.
    if (counters.tunnel_lines++ == 0)
      std::sscanf(text.c_str() + at + tag.size(), "%lld,%lld", &counters.tx, &counters.rx);
  }
  return counters;
}

// Each test gets a freshly started simulated dispatch process and a helper pointed at its socket.
// The helper is installed as the platform's tunnel helper for the test's lifetime.
class DatapathStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends only `SetUp`, so the test body is skipped rather than run
    // against a dead dispatch.
    ASSERT_TRUE(dispatch_.Start());
    StandinTunnelHelperConfig config;
    config.dispatch_socket = dispatch_.socket_path();
    // The agent's 300 ms delay is what lets the first test see the connection event still unset
    // right after `Start` returns.
    config.agent_delay = 300ms;
    helper_.SetConfig(config);
    platform::Platform p;
    p.tunnel_helper = &helper_;
    // `scope_` is optional so the `ScopedPlatform` is built here, after the helper is configured,
    // rather than when the fixture is constructed.
    scope_.emplace(p);
    // Fresh events, so a signal left over from an earlier test cannot satisfy this test's waits.
    Engine().CreateEvents();
  }
  void TearDown() override { Engine().CreateEvents(); }

  // Read-modify-write of the helper's config, so fields set in `SetUp` (dispatch socket, agent
  // delay) survive unless `change` overwrites them.
  void Configure(const std::function<void(StandinTunnelHelperConfig&)>& change) {
    StandinTunnelHelperConfig config = helper_.config();
    change(config);
    helper_.SetConfig(config);
  }

  // Every test starts the datapath with the same arguments. The first test checks how the helper
  // records them: the booleans become "1"/"0".
  platform::HResult Start(platform::StartDataPathResult& result) {
    return HelperStartDataPath("127.0.0.1,hb.example", true, false, "alice", 2052, result);
  }

  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }

  testing::IsolatedFoundation world_;
  testing::DispatchProcess dispatch_;
  StandinTunnelHelper helper_;
  std::optional<testing::ScopedPlatform> scope_;
};

// The dispatch is idle before the start, connected after it, and its counters grow while it runs.
TEST_F(DatapathStandinTest, StartRunsTheCountersAndTheAgentReportsTheTunnel) {
  DispatchPipe pipe(dispatch_.socket_path());
  EXPECT_EQ(ReadCounters(pipe).state, "DISCONNECTED");

  platform::StartDataPathResult result;
  ASSERT_EQ(Start(result), 0);
  // The agent reports after its delay, not at once.
  EXPECT_FALSE(Engine().connection_event.IsSet());
  // Up to 5 s for the agent's delayed signal; it should arrive after about 300 ms.
  EXPECT_TRUE(Engine().connection_event.Wait(5s));
  EXPECT_FALSE(Engine().disconnection_event.IsSet());

  Counters first = ReadCounters(pipe);
  EXPECT_EQ(first.state, "CONNECTED");
  ASSERT_GE(first.tx, 0);
  // Over 200 ms the simulated counters must grow in both directions.
  std::this_thread::sleep_for(200ms);
  Counters second = ReadCounters(pipe);
  EXPECT_GT(second.tx, first.tx);
  EXPECT_GT(second.rx, first.rx);

  // Exactly one recorded call, with every argument kept as a string.
  auto calls = helper_.CallsTo("StartDataPath");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"127.0.0.1,hb.example", "1", "0", "0", "alice", "2052"}));

  // Stopping ends the counters; the next start counts from zero again.
  std::string message;
  ASSERT_EQ(HelperStopDataPath(message), 0);
  EXPECT_EQ(ReadCounters(pipe).state, "DISCONNECTED");
  // New events before the second start, so its connection signal is not confused with the first
  // one's.
  Engine().CreateEvents();
  ASSERT_EQ(Start(result), 0);
  Counters again = ReadCounters(pipe);
  EXPECT_EQ(again.state, "CONNECTED");
  // A lower tx than the earlier reading shows the counters restarted from zero instead of
  // continuing.
  EXPECT_LT(again.tx, second.tx);
}

// Each scenario reaction maps to which engine event, if any, gets set. The cases share one
// fixture, so each round resets the events and stops the datapath at its end.
TEST_F(DatapathStandinTest, AgentReactionsFromTheScenario) {
  struct Case {
    AgentReaction reaction;
    bool connection;
    bool disconnection;
  };
  for (const Case& c :
       {Case{AgentReaction::Disconnect, false, true}, Case{AgentReaction::None, false, false},
        Case{AgentReaction::Connect, true, false}}) {
    // The enum is traced as its integer so a failure names the case.
    SCOPED_TRACE(static_cast<int>(c.reaction));
    Engine().CreateEvents();
    Configure([&](StandinTunnelHelperConfig& config) {
      config.agent = c.reaction;
      config.agent_delay = 50ms;
    });
    platform::StartDataPathResult result;
    ASSERT_EQ(Start(result), 0);
    // Either event, or the time-out the client would run into.
    EngineEvent& expected =
        c.disconnection ? Engine().disconnection_event : Engine().connection_event;
    EXPECT_EQ(expected.Wait(c.connection || c.disconnection ? 5s : 500ms),
              c.connection || c.disconnection);
    EXPECT_EQ(Engine().connection_event.IsSet(), c.connection);
    EXPECT_EQ(Engine().disconnection_event.IsSet(), c.disconnection);
    std::string message;
    // The helper's own stop, so the next case starts from a stopped datapath.
    helper_.StopDataPath(message);
  }
}

// Stopping right after the start, well inside the 300 ms agent delay; the 700 ms wait outlasts
// that delay, so a pending signal would have arrived.
TEST_F(DatapathStandinTest, StopBeforeTheAgentReportsCancelsTheSignal) {
  Configure([](StandinTunnelHelperConfig& config) { config.agent_delay = 300ms; });
  platform::StartDataPathResult result;
  ASSERT_EQ(Start(result), 0);
  std::string message;
  ASSERT_EQ(HelperStopDataPath(message), 0);
  EXPECT_FALSE(Engine().connection_event.Wait(700ms));
  DispatchPipe pipe(dispatch_.socket_path());
  EXPECT_EQ(ReadCounters(pipe).state, "DISCONNECTED");
}

// The results map forces `StartDataPath` to answer `kHrFail`. Nothing may start: no agent signal
// within 400 ms (eight times the 50 ms delay), no running dispatch, and the failure is logged with
// its code.
TEST_F(DatapathStandinTest, RefusedStartRunsNothing) {
  Configure([](StandinTunnelHelperConfig& config) {
    config.results["StartDataPath"] = platform::kHrFail;
    config.agent_delay = 50ms;
  });
  platform::StartDataPathResult result;
  EXPECT_EQ(Start(result), platform::kHrFail);
  EXPECT_FALSE(Engine().connection_event.Wait(400ms));
  DispatchPipe pipe(dispatch_.socket_path());
  EXPECT_EQ(ReadCounters(pipe).state, "DISCONNECTED");
  EXPECT_TRUE(
      LogHas("[ERROR] The helper service call failed with error code 0x80004005: StartDataPath"))
      << world_.LogText();
}

// Without a dispatch process the start fails as file-not-found, is marked severe, sets no event
// and logs a warning.
TEST_F(DatapathStandinTest, NoDispatchProcessNoDatapath) {
  ASSERT_TRUE(dispatch_.Stop());
  platform::StartDataPathResult result;
  EXPECT_EQ(Start(result), platform::kHrFileNotFound);
  EXPECT_TRUE(result.severe);
  EXPECT_FALSE(Engine().connection_event.Wait(500ms));
  EXPECT_TRUE(LogHas("[WARN] The dispatch process is not running")) << world_.LogText();
}

// The scenario's start message and hotspot flag come back in the result and the message is logged
// at INFO.
TEST_F(DatapathStandinTest, StartAnswersFromTheScenario) {
  Configure([](StandinTunnelHelperConfig& config) {
    config.start_message = "Datapath uses the backup server";
    config.datapath_hotspot = true;
  });
  platform::StartDataPathResult result;
  ASSERT_EQ(Start(result), 0);
  EXPECT_TRUE(result.datapath_hotspot);
  EXPECT_FALSE(result.severe);
  EXPECT_EQ(result.message, "Datapath uses the backup server");
  EXPECT_TRUE(LogHas("[INFO] Datapath uses the backup server")) << world_.LogText();
}

// Each save overwrites the whole filter file in the data directory. A refused save leaves the
// previous content but is still recorded, which makes the count 3.
TEST_F(DatapathStandinTest, SaveFilterConfigWritesTheFilterFile) {
  const std::string path = DataDirectoryPath() + "/filterConfig.conf";
  EXPECT_EQ(helper_.FilterConfigPath(), path);
  const std::string first = R"({"white":["10.0.0.0/8"],"black":[],"mode":1})";
  ASSERT_EQ(HelperSaveFilterConfig(first), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), first);

  const std::string second = R"({"white":[],"black":["1.2.3.4"],"mode":-1})";
  ASSERT_EQ(HelperSaveFilterConfig(second), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), second);

  Configure([](StandinTunnelHelperConfig& config) {
    config.results["SaveFilterConfig"] = platform::kHrAccessDenied;
  });
  EXPECT_EQ(HelperSaveFilterConfig("{}"), platform::kHrAccessDenied);
  EXPECT_EQ(testing::ReadFileBytes(path), second);
  EXPECT_EQ(helper_.CallsTo("SaveFilterConfig").size(), 3u);
}

// The helper records all arguments, including the token, plus a trailing empty eighth one. The log
// line carries the IDs and addresses but never the token.
TEST_F(DatapathStandinTest, SaveConnectionConfigRecordsItsArgumentsAndNeverLogsTheToken) {
  ASSERT_EQ(HelperSaveConnectionConfig("203.0.113.5", 12, 34, 10086, "secret-token-xyz", "SN123",
                                       "203.0.113.6,203.0.113.7"),
            0);
  auto calls = helper_.CallsTo("SaveConnectionConfig");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"203.0.113.5", "12", "34", "10086", "secret-token-xyz",
                                      "SN123", "203.0.113.6,203.0.113.7", ""}));
  EXPECT_TRUE(LogHas(
      "orchId=12,cpeId=34,customerId=10086,comm=203.0.113.5,backcommaddrs=203.0.113.6,203.0.113.7"))
      << world_.LogText();
  EXPECT_FALSE(LogHas("secret-token-xyz"));
}

// The simulated dispatch's own behaviours that later tests lean on: a stalled datapath, one that
// refuses, one that stops answering, and the hotspot index.
TEST_F(DatapathStandinTest, DispatchProcessModes) {
  // Restarted with fixed rates and two tunnels so the status shows two tunnel lines.
  ASSERT_TRUE(dispatch_.Stop());
  ASSERT_TRUE(dispatch_.Start({.tx_rate = 100000, .rx_rate = 100000, .tunnels = 2}));
  // The 300 ms pipe time-out turns the "mute" mode into `kDispatchTimeout` instead of a hang.
  DispatchPipe pipe(dispatch_.socket_path(), 300ms);
  ASSERT_EQ(dispatch_.Control("run"), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadCounters(pipe).tunnel_lines, 2);

  // "stall" reports CONNECTING and freezes the counters: tx stays the same 100 ms later.
  ASSERT_EQ(dispatch_.Control("stall"), 0);
  Counters stalled = ReadCounters(pipe);
  EXPECT_EQ(stalled.state, "CONNECTING");
  EXPECT_GT(stalled.tx, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ReadCounters(pipe).tx, stalled.tx);

  // The hotspot interface index round-trips through the dispatch.
  ASSERT_EQ(pipe.SetHotspotIfIndex(12), 0);
  int32_t index = 0;
  ASSERT_EQ(pipe.GetHotspotIfIndex(index), 0);
  EXPECT_EQ(index, 12);

  // "fail" makes status queries answer with an error, "mute" makes them time out, "state" reports
  // both modes, and "answer" restores normal replies.
  ASSERT_EQ(dispatch_.Control("fail"), 0);
  std::string text;
  EXPECT_EQ(pipe.QueryStatus(text), kDispatchErrorAnswer);
  ASSERT_EQ(dispatch_.Control("mute"), 0);
  EXPECT_EQ(pipe.QueryStatus(text), kDispatchTimeout);
  std::string state;
  ASSERT_EQ(dispatch_.Control("state", &state), 0);
  EXPECT_EQ(state, "state=stall answers=mute");
  ASSERT_EQ(dispatch_.Control("answer"), 0);
  EXPECT_EQ(pipe.QueryStatus(text), 0);

  // Stopping through the pipe, as the client does before StopDataPath.
  ASSERT_EQ(pipe.StopDatapath(), 0);
  // After the pipe's stop the status reads DISCONNECTED.
  EXPECT_EQ(ReadCounters(pipe).state, "DISCONNECTED");
  EXPECT_TRUE(dispatch_.Stop());
}

}  // namespace
}  // namespace veltrano
