// The statistics loops against the real simulated dispatch process and the dialer stand-in:
// counters reach the window, and every way of losing the tunnel ends the loop with 2.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DispatchProcess.h"
#include "FakeNetworkEvents.h"
#include "FakeSystemFacts.h"
#include "ManualClock.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SessionSteps.h"
#include "engine/DiagnosticUpload.h"
#include "engine/DialerTunnel.h"
#include "engine/DispatchPipe.h"
#include "engine/EngineState.h"
#include "engine/StatisticsLoops.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinRouteHelper.h"
#include "session/EngineMessages.h"

namespace veltrano {
namespace {

using testing::WaitUntil;

using namespace std::chrono_literals;
using platform::StandinDialerScenario;
using testing::RecordingSink;

// One counters update as the loop sent it: `code` is the update's wParam (plain or stalled), and
// `sent`/`received` stay -1 when the text has no comma to split at.
struct Counted {
  uint64_t code;
  long long sent;
  long long received;
};

// The counters updates the loop sent (never posted), in order.
std::vector<Counted> CountersOf(const RecordingSink& sink) {
  std::vector<Counted> out;
  for (const auto& entry : sink.Entries()) {
    const Message& m = entry.message;
    if (m.id != kWmTunnelEvent ||
        (m.wparam != kTunnelCounters && m.wparam != kTunnelCountersStalled))
      continue;
    // A posted counters update still goes into the result after this check fails, so later checks
    // see every update the loop made.
    EXPECT_TRUE(entry.sent) << "counters must be sent synchronously";
    // Both counts start at -1 so that an update whose text has no comma keeps -1 while the check
    // below records the failure.
    Counted c{m.wparam, -1, -1};
    const size_t comma = m.text.find(',');
    EXPECT_NE(comma, std::string::npos) << m.text;
    if (comma != std::string::npos) {
      // The text before the comma is the sent count and the text after it is the received count;
      // "1200,2400" gives sent 1200 and received 2400. std::stoll throws on text that is not a
      // number, which fails the test.
      c.sent = std::stoll(m.text.substr(0, comma));
      c.received = std::stoll(m.text.substr(comma + 1));
    }
    out.push_back(c);
  }
  return out;
}

// Posted messages with this id and wParam.
std::vector<Message> PostedOf(const RecordingSink& sink, uint32_t id, uint64_t wparam) {
  // Only posted entries count: a sent message with the same id and wParam is skipped.
  std::vector<Message> out;
  for (const auto& entry : sink.Entries())
    if (!entry.sent && entry.message.id == id && entry.message.wparam == wparam)
      out.push_back(entry.message);
  return out;
}

// Installs fakes for the clock, system facts, network events, route helper and dialer, and
// shortens the loop's waits. Each test runs a statistics loop on its own thread through `loop_`
// and then reads what the sink, the log and the fakes recorded.
class StatisticsLoopTest : public ::testing::Test {
 protected:
  // `scope_` is initialised from the fakes' addresses. They are declared before it, so they are
  // built first and destroyed after it.
  StatisticsLoopTest() : scope_(Facilities()) {
    // Resets the shared engine state the loop reads: no tunnel failures so far, not stopped for
    // sleep, and -1 as the end cause until a loop records one.
    EngineState& e = Engine();
    e.CreateEvents();
    e.tunnel_failure_count = 0;
    e.stopped_for_sleep = false;
    e.loop_end_cause = -1;
    // Waits of a few milliseconds make each pass short, so the tests see many passes in well under
    // a second.
    StatisticsWaits fast;
    fast.agent_event = 1ms;
    fast.datapath_stop = 5ms;
    fast.dialer_stop = 5ms;
    fast.address_event = 5ms;
    fast.resolve_delay = 0ms;  // change_settle stays 15 s, on the manual clock
    SetStatisticsWaits(fast);
    // The loop's diagnostic uploads are only recorded in `uploads_` and never started. The
    // previous starter is kept so the destructor can put it back.
    saved_starter_ = SetDiagnosticUploadStarter(
        [this](DiagnosticUploadKind kind, MessageSink*) { uploads_.push_back(kind); });
    // The fake system reports this one address, on interface index 7 of "zorvik0".
    facts_.AddAddress("10.8.0.5", 24, 7, "zorvik0");
  }
  // A loop that is still running is stopped before the global settings are put back, so it never
  // runs under the defaults. Calling CreateEvents again means a stop event set here does not carry
  // over into the next test.
  ~StatisticsLoopTest() override {
    if (loop_.valid()) {
      Engine().loop_stop_event.Set();
      loop_.wait_for(10s);
    }
    SetDiagnosticUploadStarter(saved_starter_);
    SetStatisticsWaits(StatisticsWaits());
    ProcessDispatchPipe().SetSocketPath("");
    HangUpTunnel();
    Engine().CreateEvents();
    Engine().stopped_for_sleep = false;
  }

  platform::Platform Facilities() {
    platform::Platform p;
    p.clock = &clock_;
    p.system_facts = &facts_;
    p.network_events = &network_;
    p.route_helper = &routes_;
    p.dialer = &dialer_;
    return p;
  }

  // std::async with launch::async runs `body` on its own thread, and `loop_` holds the value it
  // returns.
  void Start(std::function<uint32_t()> body) {
    loop_ = std::async(std::launch::async, std::move(body));
  }
  // A zero wait that times out means the loop has not returned yet.
  bool Running() { return loop_.wait_for(0ms) == std::future_status::timeout; }
  // The loop's result once it ended by itself; -1 when it is still running after `limit`.
  int64_t Result(std::chrono::milliseconds limit = 10s) {
    // get() may be called only once, and it leaves `loop_` invalid. The destructor's valid() check
    // therefore skips a loop that has already ended.
    if (loop_.wait_for(limit) != std::future_status::ready) return -1;
    return loop_.get();
  }
  // Asks the loop to stop through the engine's stop event and gives it 5 s. The tests expect 0
  // from a loop stopped this way, and -1 means it did not end in time.
  int64_t Stop() {
    Engine().loop_stop_event.Set();
    return Result(5s);
  }
  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }
  size_t StatusQueries() const {
    size_t n = 0;
    for (const auto& call : dialer_.Calls()) n += call.method == "GetConnectStatus";
    return n;
  }

  // Declared first, so it is built before the fakes and destroyed after them.
  testing::IsolatedFoundation world_;
  // Held by pointer so a test can swap in a fresh sink between loop runs. The loop keeps the raw
  // pointer it got at Start, so the sink is replaced only after that loop has ended.
  std::unique_ptr<RecordingSink> sink_ = std::make_unique<RecordingSink>();
  testing::ManualClock clock_;
  testing::FakeSystemFacts facts_;
  testing::FakeNetworkEvents network_;
  platform::StandinRouteHelper routes_;
  platform::StandinDialer dialer_;
  testing::ScopedPlatform scope_;
  std::vector<DiagnosticUploadKind> uploads_;  // written by the loop, read after it ended
  DiagnosticUploadStarter saved_starter_;
  // Declared last, so it is destroyed first, after the destructor body has already stopped the
  // loop.
  std::future<uint32_t> loop_;
};

// ---- Datapath mode, against zorvik-dispatch.

class DatapathLoopTest : public StatisticsLoopTest {
 protected:
  // Starts the simulated dispatch, sets it to "run" and points the process's dispatch pipe at its
  // socket. A failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(dispatch_.Start());
    ASSERT_EQ(dispatch_.Control("run"), 0);
    ProcessDispatchPipe().SetSocketPath(dispatch_.socket_path());
  }
  // `values` is captured by copy, so it outlives the caller's argument while the loop thread uses
  // it.
  void StartDatapath(const ConnectValues& values = ConnectValues()) {
    Start([this, values] { return DatapathLoop(sink_.get(), values); });
  }
  // Turns the hotspot off for the tests that do not check hotspot handling.
  static ConnectValues NoHotspot() {
    ConnectValues values;
    values.hotspot_enabled = false;
    return values;
  }

  testing::DispatchProcess dispatch_;
};

// Checks that counters grow while the loop runs, that a requested stop ends it with 0 and no lost
// event or upload, and that the pipe is closed afterwards.
TEST_F(DatapathLoopTest, GrowingCountersAreSentUntilTheLoopIsStopped) {
  ConnectValues values = NoHotspot();
  values.lan_assign_ip = "192.168.50.7";
  StartDatapath(values);
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 4; }));

  int64_t sent = 0, received = 0;
  // Mode 0 reads the counters from the dispatch directly, outside the loop.
  EXPECT_TRUE(ReadTunnelCounters(0, sent, received));
  EXPECT_GT(sent, 0);
  EXPECT_GT(received, sent);  // the dispatch receives at twice the rate it sends

  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Engine().loop_end_cause.load(), kLoopStopped);
  auto counted = CountersOf(*sink_);
  for (size_t i = 0; i < counted.size(); ++i) {
    EXPECT_EQ(counted[i].code, kTunnelCounters);
    if (i > 0) {
      EXPECT_GE(counted[i].sent, counted[i - 1].sent);
      EXPECT_GE(counted[i].received, counted[i - 1].received);
    }
  }
  EXPECT_GT(counted.back().sent, counted.front().sent);
  EXPECT_TRUE(PostedOf(*sink_, kWmTunnelEvent, kTunnelLost).empty());
  EXPECT_TRUE(uploads_.empty());
  EXPECT_TRUE(LogHas("LAN assigned IP: 192.168.50.7"));
  EXPECT_TRUE(LogHas("[DEBUG] Statistics loop stopped"));
  EXPECT_TRUE(LogHas("Statistics thread exit"));
  EXPECT_FALSE(ProcessDispatchPipe().IsOpen());
}

// Stall mode keeps the counters from moving. Passes 1 to 30 send plain updates and later passes
// send stalled ones: index 29 is pass 30 and stays plain, and index 30 is pass 31 and is the first
// stalled update. Waiting for 33 updates gives three stalled ones.
TEST_F(DatapathLoopTest, StalledDatapathIsReportedFromPass31) {
  ASSERT_EQ(dispatch_.Control("stall"), 0);
  StartDatapath(NoHotspot());
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 33; }));
  EXPECT_EQ(Stop(), 0);
  // Every pass sends exactly one update, so the update's index is its pass.
  auto counted = CountersOf(*sink_);
  for (size_t i = 0; i < counted.size(); ++i)
    EXPECT_EQ(counted[i].code, i + 1 < 31 ? kTunnelCounters : kTunnelCountersStalled)
        << "pass " << i + 1;
}

// Runs once for "fail" and once for "mute". Each run gets a fresh sink, no uploads, a zero failure
// count and an answering dispatch. The dispatch breaks only after two updates have arrived, so the
// loop ends with 2, one failure counted, one orchestrator-requested upload and a single lost event
// with lParam 0.
TEST_F(DatapathLoopTest, OneCounterFailureIsToleratedTheSecondLosesTheTunnel) {
  for (const char* verb : {"fail", "mute"}) {
    SCOPED_TRACE(verb);
    sink_ = std::make_unique<RecordingSink>();
    uploads_.clear();
    Engine().tunnel_failure_count = 0;
    ASSERT_EQ(dispatch_.Control("answer"), 0);
    StartDatapath(NoHotspot());
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 2; }));
    ASSERT_EQ(dispatch_.Control(verb), 0);

    EXPECT_EQ(Result(20s), 2);
    EXPECT_EQ(Engine().loop_end_cause.load(), kLoopTunnelLost);
    EXPECT_EQ(Engine().tunnel_failure_count.load(), 1);
    EXPECT_EQ(uploads_,
              std::vector<DiagnosticUploadKind>{DiagnosticUploadKind::kOrchestratorRequested});
    auto lost = PostedOf(*sink_, kWmTunnelEvent, kTunnelLost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].lparam, 0);
    EXPECT_TRUE(LogHas("[DEBUG] Failed to read the datapath counters again, error code"));
  }
}

// While the engine is marked as stopped for sleep, failed reads neither end the loop nor count as
// failures, and no upload is started.
TEST_F(DatapathLoopTest, FailuresWhileStoppedForSleepAreIgnored) {
  Engine().stopped_for_sleep = true;
  StartDatapath(NoHotspot());
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 1; }));
  ASSERT_EQ(dispatch_.Control("fail"), 0);
  std::this_thread::sleep_for(300ms);  // many passes at the fast waits
  EXPECT_TRUE(Running());
  ASSERT_EQ(dispatch_.Control("answer"), 0);
  // Taken after the dispatch answers again, so a larger count shows that updates flow once more.
  const size_t before = CountersOf(*sink_).size();
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() > before; }));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Engine().tunnel_failure_count.load(), 0);
  EXPECT_TRUE(uploads_.empty());
}

// The agent's disconnection event alone ends the loop with 2 and one lost event.
TEST_F(DatapathLoopTest, AgentDisconnectionLosesTheTunnel) {
  StartDatapath(NoHotspot());
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 1; }));
  Engine().disconnection_event.Set();
  EXPECT_EQ(Result(), 2);
  EXPECT_EQ(Engine().loop_end_cause.load(), kLoopTunnelLost);
  EXPECT_EQ(PostedOf(*sink_, kWmTunnelEvent, kTunnelLost).size(), 1u);
  EXPECT_TRUE(LogHas("The datapath agent reported the tunnel down"));
}

// Stores hotspot interface index 5 through the pipe and reads it back. Each run then starts a loop
// with the hotspot on and expects one hotspot-active post.
TEST_F(DatapathLoopTest, HotspotIndexAndAddressWatch) {
  int32_t index = 0;
  ASSERT_EQ(ProcessDispatchPipe().SetHotspotIfIndex(5), 0);
  ASSERT_EQ(ProcessDispatchPipe().GetHotspotIfIndex(index), 0);
  ASSERT_EQ(index, 5);
  for (bool wireless : {true, false}) {
    SCOPED_TRACE(wireless ? "wireless" : "no wireless");
    sink_ = std::make_unique<RecordingSink>();
    facts_.wireless = wireless;  // read once when the loop starts
    // The fake counts requests across both runs, so each run compares against its own starting
    // value.
    const int requests = network_.Requests();
    StartDatapath();  // hotspot enabled
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 1; }));
    EXPECT_EQ(PostedOf(*sink_, kWmHotspotState, kHotspotActive).size(), 1u);
    if (wireless) {
      EXPECT_EQ(network_.Requests(), requests + 1);
      // With a wireless interface, the loop armed one address-change request at its start and arms
      // another after taking the change.
      network_.FireAddressChange();
      // The change is taken and the next notification armed.
      EXPECT_TRUE(WaitUntil([&] { return network_.Requests() == requests + 2; }));
    } else {
      // Without a wireless interface, no request was armed, and firing a change must not make one
      // within 100 ms.
      network_.FireAddressChange();
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(network_.Requests(), requests);
    }
    EXPECT_EQ(Stop(), 0);
  }
  EXPECT_TRUE(LogHas("[DEBUG] Hotspot interface index: 5, error code: 0"));
}

// ---- Without the dispatch.

TEST_F(StatisticsLoopTest, DispatchNotRunning) {
  // Points the pipe at a socket file that nothing creates, so opening the pipe fails.
  ProcessDispatchPipe().SetSocketPath(world_.dir().File("no-dispatch.sock"));
  // Both values start nonzero to show that a failed read sets them to 0.
  int64_t sent = 5, received = 6;
  EXPECT_FALSE(ReadTunnelCounters(0, sent, received));
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);
  EXPECT_TRUE(LogHas("Dispatch get flow error("));

  // Mode 0 is the mode the datapath reads use. The body runs on this thread and ends at once with
  // 2, one lost event and no counters update.
  std::atomic<uint32_t> mode{0};
  EXPECT_EQ(StatisticsThreadBody(&mode, sink_.get()), 2u);
  EXPECT_EQ(Engine().loop_end_cause.load(), kLoopTunnelLost);
  EXPECT_EQ(PostedOf(*sink_, kWmTunnelEvent, kTunnelLost).size(), 1u);
  EXPECT_TRUE(LogHas("Failed to open the dispatch pipe"));
  EXPECT_TRUE(CountersOf(*sink_).empty());
}

// ---- Dialer modes, against the dialer stand-in.

// Shows the stand-in's rows under another description, as when the tunnel's interface is
// missing from the table.
class RenamedRowsDialer : public platform::StandinDialer {
 public:
  using StandinDialer::StandinDialer;
  // Gives the row named kDialEntryName a different name, so a search for that exact name finds no
  // row.
  uint32_t GetInterfaceTable(std::vector<platform::InterfaceCounters>& rows) override {
    uint32_t code = StandinDialer::GetInterfaceTable(rows);
    for (auto& row : rows)
      if (row.description == kDialEntryName) row.description += " #2";
    return code;
  }
};

class DialerLoopTest : public StatisticsLoopTest {
 protected:
  // Dials as the tunnel start does, with the stand-in answering from `scenario`.
  void Dial(const StandinDialerScenario& scenario) {
    dialer_.SetScenario(scenario);
    ConnectRequest request;
    CreateDialEntry("203.0.113.7", "alice", "dial-secret", "psk-secret", {}, request);
    ASSERT_EQ(DialTunnel("alice", "dial-secret", {}, request, nullptr), 0u);
    ASSERT_NE(DialConnectionHandle(), 0u);
  }
  // Index 7 matches the interface index the adapter-change test first gives the route helper.
  void StartDialer(uint32_t mode = 1) {
    ConnectValues values;
    values.adapter_index = 7;
    Start([this, mode, values] { return DialerLoop(mode, sink_.get(), values); });
  }
};

// A sent count that starts at 5,000,000,000 is larger than 2^32 (4,294,967,296), so a count cut to
// 32 bits would fail the lower bounds. At 100,000 per second it would take 1,000 s to reach the
// 5,100,000,000 upper bound.
TEST_F(DialerLoopTest, AdapterCountersAreSentAsSixtyFourBitText) {
  StandinDialerScenario scenario;
  scenario.sent_start = 5000000000;  // beyond 32 bits
  scenario.sent_per_second = 100000;
  scenario.received_per_second = 300000;
  // Neither of these rows is named kDialEntryName.
  scenario.interfaces = {{"eth0", 11, 22}, {"ZORVIK-other", 33, 44}};
  Dial(scenario);
  StartDialer(2);
  ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 3; }));

  int64_t sent = 0, received = 0;
  EXPECT_TRUE(ReadTunnelCounters(2, sent, received));
  EXPECT_GE(sent, 5000000000);

  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Engine().loop_end_cause.load(), kLoopStopped);
  auto counted = CountersOf(*sink_);
  for (const Counted& c : counted) {
    EXPECT_EQ(c.code, kTunnelCounters);
    EXPECT_GE(c.sent, 5000000000);
    EXPECT_LT(c.sent, 5100000000);
  }
  EXPECT_GT(counted.back().received, counted.front().received);
  EXPECT_TRUE(LogHas("Statistics thread exit"));
}

TEST_F(DialerLoopTest, NoAdapterRowSendsNothingButKeepsRunning) {
  // A second ScopedPlatform puts the renamed dialer in place for this test. It is installed before
  // dialing, so the dial and the loop both use it.
  RenamedRowsDialer renamed;
  testing::ScopedPlatform with_renamed([&] {
    platform::Platform p;
    p.dialer = &renamed;
    return p;
  }());
  ConnectRequest request;
  CreateDialEntry("203.0.113.7", "alice", "dial-secret", "psk-secret", {}, request);
  ASSERT_EQ(DialTunnel("alice", "dial-secret", {}, request, nullptr), 0u);

  StartDialer();
  // Four status queries show that the loop has made several passes without finding its row.
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    for (const auto& call : renamed.Calls()) n += call.method == "GetConnectStatus";
    return n >= 4;
  }));
  EXPECT_TRUE(Running());
  EXPECT_TRUE(sink_->Entries().empty());
  int64_t sent = 1, received = 1;
  // Mode 1 reads through the dialer, which finds no row, so the read fails and sets `sent` to 0.
  EXPECT_FALSE(ReadTunnelCounters(1, sent, received));
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(Stop(), 0);
  HangUpTunnel();  // while the renamed dialer is still installed
}

TEST_F(DialerLoopTest, LostTunnel) {
  // Describes one way of losing the tunnel: how to prepare it, an optional break once counters
  // flow, the expected log text, the lost event's lParam and the failure count.
  struct Case {
    const char* name;
    std::function<void()> before;  // before the loop starts
    std::function<void()> during;  // once counters flow (null: none)
    const char* logged;
    int64_t lparam;
    int32_t failures;
  };
  const Case cases[] = {
      {"the dialer reports the connection down",
       [this] {
         StandinDialerScenario s;
         s.drop_after_ms = 300;
         Dial(s);
       },
       nullptr, "The dial-up connection is disconnected", 0, 0},
      {"no connection", [] { HangUpTunnel(); }, nullptr, "No dial-up connection", 0, 0},
      {"the interface table fails in the loop", [this] { Dial({}); },
       [this] {
         StandinDialerScenario s;
         s.interface_table_result = 50;
         dialer_.SetScenario(s);
       },
       "Failed to call GetIfTable, error code 50", 0, 1},  // the code goes only with a failed start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_ = std::make_unique<RecordingSink>();
    Engine().tunnel_failure_count = 0;
    dialer_.SetScenario({});
    c.before();
    StartDialer();
    // The break happens only after one update has arrived, so the loop fails while it runs and not
    // at its start.
    if (c.during) {
      ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 1; }));
      c.during();
    }
    EXPECT_EQ(Result(), 2);
    EXPECT_EQ(Engine().loop_end_cause.load(), kLoopTunnelLost);
    auto lost = PostedOf(*sink_, kWmTunnelEvent, kTunnelLost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].lparam, c.lparam);
    EXPECT_EQ(Engine().tunnel_failure_count.load(), c.failures);
    EXPECT_TRUE(LogHas(c.logged));
    // Hangs up between cases, so the next case starts without a dialed connection.
    HangUpTunnel();
  }
}

// Unlike the third LostTunnel case, a table that fails at the start ends the body with 0 and the
// stopped cause. The lost event carries the error code 50 as its lParam, and one failure is
// counted.
TEST_F(DialerLoopTest, InterfaceTableFailingAtStartEndsWithZero) {
  StandinDialerScenario scenario;
  scenario.interface_table_result = 50;
  Dial(scenario);
  std::atomic<uint32_t> mode{1};
  EXPECT_EQ(StatisticsThreadBody(&mode, sink_.get()), 0u);
  EXPECT_EQ(Engine().loop_end_cause.load(), kLoopStopped);
  auto lost = PostedOf(*sink_, kWmTunnelEvent, kTunnelLost);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].lparam, 50);
  EXPECT_EQ(Engine().tunnel_failure_count.load(), 1);
  EXPECT_TRUE(LogHas("Failed to call GetIfTable, error code 50"));

  int64_t sent = 1, received = 1;
  // A dialer read through the failing table also fails, and it sets `received` to 0.
  EXPECT_FALSE(ReadTunnelCounters(1, sent, received));
  EXPECT_EQ(received, 0);
  EXPECT_TRUE(LogHas("GetIfTable failed with error code 50"));
}

// Moves the tunnel's interface from index 7 to 9 and fires an address change. An adapter-changed
// event is posted once, and the loop keeps running until 15 s pass on the manual clock. If the
// index is still 9 at that point, the loop ends with 2 and a lost event. If it is back to 7, the
// loop keeps running.
TEST_F(DialerLoopTest, AdapterChangeThatPersistsLosesTheTunnel) {
  for (bool persists : {true, false}) {
    SCOPED_TRACE(persists ? "persists" : "changes back");
    sink_ = std::make_unique<RecordingSink>();
    routes_.SetInterfaceIndex(7);
    Dial({});
    const int requests = network_.Requests();
    StartDialer();
    // Waits until the loop has armed its address-change request, so the change fired below is one
    // the loop receives.
    ASSERT_TRUE(WaitUntil([&] { return network_.Requests() == requests + 1; }));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(*sink_).size() >= 1; }));

    routes_.SetInterfaceIndex(9);
    network_.FireAddressChange();
    ASSERT_TRUE(WaitUntil(
        [&] { return !PostedOf(*sink_, kWmTunnelEvent, kTunnelAdapterChanged).empty(); }));
    EXPECT_TRUE(LogHas("interface index changed, old: 7, new: 9"));
    // Not before 15 s have passed on the clock.
    size_t passes = StatusQueries();
    // Three more passes without advancing the clock show that the change alone does not end the
    // loop.
    ASSERT_TRUE(WaitUntil([&] { return StatusQueries() >= passes + 3; }));
    EXPECT_TRUE(Running());

    if (!persists) routes_.SetInterfaceIndex(7);
    // 15001 ms is 1 ms past the 15 s settle time.
    clock_.Advance(15001ms);
    if (persists) {
      EXPECT_EQ(Result(), 2);
      EXPECT_EQ(PostedOf(*sink_, kWmTunnelEvent, kTunnelLost).size(), 1u);
      EXPECT_TRUE(LogHas("[DEBUG] The address of the virtual adapter changed"));
    } else {
      passes = StatusQueries();
      ASSERT_TRUE(WaitUntil([&] { return StatusQueries() >= passes + 3; }));
      EXPECT_TRUE(Running());
      EXPECT_EQ(Stop(), 0);
      EXPECT_TRUE(PostedOf(*sink_, kWmTunnelEvent, kTunnelLost).empty());
    }
    EXPECT_EQ(PostedOf(*sink_, kWmTunnelEvent, kTunnelAdapterChanged).size(), 1u);
    HangUpTunnel();
  }
}

}  // namespace
}  // namespace veltrano
