// Sleep, resume, unlock and activation around a running datapath (on a test clock, with the
// simulated dispatch process and the helper stand-in), the connectivity reaction's host routes,
// the hotspot check and the datapath database rule.
#include <gtest/gtest.h>
#include <stdlib.h>
#include "build_paths.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "DispatchProcess.h"
#include "FakeNetworkEvents.h"
#include "FakeSessionEvents.h"
#include "FakeSystemFacts.h"
#include "ManualClock.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "engine/AddressFetch.h"
#include "engine/ConnectWorker.h"
#include "engine/DatapathDatabaseRule.h"
#include "engine/DispatchPipe.h"
#include "engine/EngineState.h"
#include "engine/HotspotCheck.h"
#include "engine/SystemEvents.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTethering.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using platform::SessionEvent;

// Checks the condition every 10 ms of real time and returns true once it holds. It returns false
// only when a check made after `bound` has passed still fails. The engine's timers run on the
// manual clock, so `bound` only limits how long the test waits for the engine's threads.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 5s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Long enough for the sliced waits to look at the clock several times.
void LetThreadsLook() { std::this_thread::sleep_for(300ms); }

// Resets the engine state that these tests change, so each test and each table row starts from a
// known step, mode, sleep flag and failure count. It also resets `power_event`, so a signal left
// by an earlier case is not seen by the next wait.
void ResetEngine(ConnectionStep step, ConnectionMode mode) {
  SetConnectionStep(step);
  Engine().connection_mode = static_cast<uint32_t>(mode);
  Engine().stopped_for_sleep = false;
  Engine().tunnel_failure_count = 0;
  Engine().power_event.Reset();
}

// Each test runs against a manual clock and recorded route, tunnel, session, network and tethering
// facilities, installed through `ScopedPlatform`. The engine's waits and timers follow `clock_`,
// so tests move time forward with `Advance` instead of sleeping.
class SystemEventsTest : public ::testing::Test {
 protected:
  // `require_dispatch` is off, so the tunnel helper accepts calls when no dispatch process is
  // running.
  void SetUp() override {
    platform::StandinTunnelHelperConfig config;
    config.require_dispatch = false;
    // The stand-in's own stop must not reach the dispatch: only the engine's pipe command may.
    config.dispatch_socket = scratch_.File("no-dispatch.sock");
    // The config is set before the helper is handed to the platform, so the engine's first call
    // already sees it.
    helper_.SetConfig(config);
    platform::Platform p;
    p.clock = &clock_;
    p.route_helper = &routes_;
    p.tunnel_helper = &helper_;
    p.session_events = &sessions_;
    p.network_events = &network_;
    p.tethering = &tethering_;
    // The scope is held by pointer so that `TearDown` can end it last. The event threads are
    // stopped first, while the facilities it points to still exist.
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    // Every test starts connected in Native mode with no host routes remembered, unless it resets
    // this itself.
    ResetEngine(ConnectionStep::Connected, ConnectionMode::Native);
    ForgetHostRoutes();
  }

  // The order matters. The monitor and the system event threads are stopped before the hooks, pipe
  // path, engine state and platform are taken away, so no running thread sees them half removed.
  void TearDown() override {
    monitor_.Stop();
    StopSystemEventThreads();
    SetDatapathRestoreHook(nullptr);
    SetNoticeCheckHook(nullptr);
    ProcessDispatchPipe().SetSocketPath("");
    ResetEngine(ConnectionStep::Disconnected, ConnectionMode::Native);
    ForgetHostRoutes();
    SetPopRoutes("", -1);  // a connect's values outlive the test otherwise
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    scope_.reset();
  }

  // Starts the dispatch process, points the engine's dispatch pipe at its socket, and puts it into
  // the run state. `DispatchState` then reads "state=run".
  void StartDispatch() {
    ASSERT_TRUE(dispatch_.Start());
    ProcessDispatchPipe().SetSocketPath(dispatch_.socket_path());
    ASSERT_EQ(dispatch_.Control("run"), 0);
  }
  // Keeps only the text before the first space of the control answer, so tests can compare it with
  // strings such as "state=run" or "state=stop".
  std::string DispatchState() const {
    std::string answer;
    dispatch_.Control("state", &answer);
    return answer.substr(0, answer.find(' '));
  }
  // Counts the `StopDataPath` calls recorded by the tunnel helper, which is how tests see whether
  // a sleep stopped the datapath.
  size_t HelperStops() const { return helper_.CallsTo("StopDataPath").size(); }
  bool Logged(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }
  // The log grows over the whole test, so table-driven tests compare counts taken before and after
  // a case. The search restarts one character after each hit, so overlapping matches are each
  // counted.
  size_t CountLogged(const std::string& text) const {
    std::string log = world_.LogText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Signs in at a simulator of tenant 10086 (scenario token) and connects in datapath mode with
  // pop routes (remote IP 10.1.1.1); the mode start is replaced.
  void ConnectWithPopRoutes(testing::SimProcess& sim, const nlohmann::json& heartbeat = nullptr) {
    using nlohmann::json;
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
    json scenario = json::parse(in);
    scenario["tenants"][0]["users"][0]["signIn"] = {{"token", "tok-sysevents-1"}};
    scenario["connect"]["10086"] = {
        {"mode", "NATIVE"}, {"answer", {{"popIpsEnable", true}, {"remoteIps", {"10.1.1.1"}}}}};
    if (!heartbeat.is_null()) scenario["heartbeat"]["10086"] = heartbeat;
    testing::SimOptions options;
    options.scenario = scratch_.File("scenario.json");
    // The temporary stream is flushed and closed at the end of this statement, before `sim.Start`
    // reads the file.
    std::ofstream(options.scenario) << scenario.dump();
    ASSERT_TRUE(sim.Start(options));
    // Passes the simulator's CA file to the engine through the environment. `TearDown` unsets it.
    setenv("VELTRANO_EXTRA_CA_FILE", sim.ca_path().c_str(), 1);
    SetSettingString("AuthUrl", sim.HttpsUrl("/api/mobile/v2/auth"));
    SetSettingString("AuthToken", "tok-sysevents-1");
    SetSettingString("CustomerId", "10086");
    SetSettingString("Username", "alice");

    // The adapter address sits on interface index 7, which the connect records as
    // `pop_route_index`. Later tests check for 7.
    testing::FakeSystemFacts facts;
    facts.AddAddress("10.8.0.5", 24, 7, "ZORVIK");
    platform::StandinWindowsFacts windows;
    platform::Platform p;
    p.system_facts = &facts;
    p.windows_facts = &windows;
    // This nested scope adds system and Windows facts for the connect only, and ends when this
    // function returns.
    testing::ScopedPlatform more(p);
    // Replaces the mode start with a function that reports success, so the connect sequence
    // completes without starting a tunnel. The unary `+` turns the captureless lambda into a plain
    // function pointer.
    SetTunnelStartForTesting(+[](ConnectRequest& request, const ConnectProfile&) -> uint32_t {
      request.result = 0;
      return 0;
    });
    std::atomic<uint32_t> mode{0};
    ConnectRequest request;
    request.mode = &mode;
    uint32_t result = RunConnectSequence(request, nullptr);
    // The replacement is cleared straight after the connect, so later code uses the real start
    // again.
    SetTunnelStartForTesting(nullptr);
    ASSERT_EQ(result, 0u) << request.message;
  }

  // Gives each test its own settings, log and data directory. Tests read its log text and data
  // path.
  testing::IsolatedFoundation world_;
  testing::TempDir scratch_;
  // Drives the engine's timers. Tests call `Advance` to simulate sleep durations in an instant.
  testing::ManualClock clock_;
  platform::StandinRouteHelper routes_;
  platform::StandinTunnelHelper helper_;
  testing::FakeSessionEvents sessions_;
  testing::FakeNetworkEvents network_;
  platform::StandinTethering tethering_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  testing::DispatchProcess dispatch_;
  // This monitor is started only by the tests that need it. `TearDown` stops it in every case.
  SystemEventMonitor monitor_;
};

// --- Sleep and resume -------------------------------------------------------------------------

TEST_F(SystemEventsTest, ShortSleepKeepsTheDatapathRunning) {
  // After a suspend the stop timer is armed. A resume 5 minutes later cancels it, and a further 10
  // minutes shows the cancelled stop never runs.
  StartDispatch();
  ASSERT_TRUE(monitor_.Start());
  sessions_.Fire(SessionEvent::Suspend);
  EXPECT_TRUE(Logged("Start Timer to stop DP"));
  clock_.Advance(5min);
  sessions_.Fire(SessionEvent::Resume);
  ASSERT_TRUE(Eventually([&] { return Logged("Received stop waiting event"); }));

  clock_.Advance(10min);  // the cancelled stop never comes back
  LetThreadsLook();
  EXPECT_FALSE(Engine().stopped_for_sleep);
  EXPECT_EQ(HelperStops(), 0u);
  EXPECT_EQ(DispatchState(), "state=run");
  EXPECT_FALSE(Logged("Start Timer to start DP"));
}

// Ten minutes of sleep is enough to stop the datapath through the helper and set the dispatch to
// "state=stop".
TEST_F(SystemEventsTest, LongSleepStopsTheDatapathAndResumeRestoresItAfter15Seconds) {
  StartDispatch();
  ASSERT_TRUE(monitor_.Start());
  sessions_.Fire(SessionEvent::Suspend);
  clock_.Advance(10min);
  ASSERT_TRUE(Eventually([] { return Engine().stopped_for_sleep.load(); }));
  EXPECT_EQ(HelperStops(), 1u);
  EXPECT_EQ(DispatchState(), "state=stop");
  EXPECT_TRUE(Logged("[WARN] The system slept for a long time, the ZORVIK datapath was stopped"));

  // The count is set to a non-default value so the restore's reset to -1 can be seen.
  Engine().tunnel_failure_count = 3;
  sessions_.Fire(SessionEvent::Resume);
  EXPECT_TRUE(Logged("Start Timer to start DP"));
  // At 14 s after the resume nothing is restored yet. One more second reaches 15 s, and the
  // restore clears the flag and sets the failure count to -1.
  clock_.Advance(14s);
  LetThreadsLook();
  EXPECT_TRUE(Engine().stopped_for_sleep);
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([] { return !Engine().stopped_for_sleep.load(); }));
  EXPECT_EQ(Engine().tunnel_failure_count, -1);
  EXPECT_TRUE(Logged("[NOTICE] The ZORVIK datapath is restored after sleep"));
}

// Here the sleep is not counted by a timer that wakes the machine: the resume comes after the
// due time, and the stop must still happen before the resume wait looks at the flag.
TEST_F(SystemEventsTest, ResumeAfterTheDueTimeStopsThenRestores) {
  // Here the broadcasts are called directly without the monitor. The 11 minutes pass before the
  // resume arrives, so the stop is due at resume time and must happen without any "stop waiting"
  // cancellation.
  StartDispatch();
  PowerBroadcast(kPowerSuspend);
  clock_.Advance(11min);
  PowerBroadcast(kPowerResumeAutomatic);
  ASSERT_TRUE(Eventually([&] { return Logged("Start Timer to start DP"); }));
  EXPECT_EQ(HelperStops(), 1u);
  EXPECT_FALSE(Logged("Received stop waiting event"));
  clock_.Advance(15s);
  ASSERT_TRUE(Eventually([] { return !Engine().stopped_for_sleep.load(); }));
  EXPECT_EQ(Engine().tunnel_failure_count, -1);
}

// Each of five rounds sends the resume at once after the suspend. Requiring `round + 1`
// cancellation lines after each round proves that every resume was seen and none carried into the
// next round.
TEST_F(SystemEventsTest, ResumeRightAfterSuspendIsNotLost) {
  StartDispatch();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    PowerBroadcast(kPowerSuspend);
    PowerBroadcast(kPowerResumeAutomatic);  // before the stop thread has looked at anything
    clock_.Advance(10min);
    ASSERT_TRUE(
        Eventually([&] { return CountLogged("Received stop waiting event") == round + 1u; }));
  }
  EXPECT_EQ(HelperStops(), 0u);
  EXPECT_FALSE(Engine().stopped_for_sleep);
  EXPECT_EQ(DispatchState(), "state=run");
}

// `armed` shows whether the stop timer starts. Only a connected engine with the setting enabled
// arms it, in Native or Vcpe mode. The "going to sleep" line depends on the setting alone.
TEST_F(SystemEventsTest, SuspendArmsNothingWhenDisabledOrNotConnectedInDatapathMode) {
  struct Case {
    const char* name;
    uint32_t disable;
    ConnectionStep step;
    ConnectionMode mode;
    bool armed;  // "Start Timer to stop DP"
  } cases[] = {
      {"disabled", 1, ConnectionStep::Connected, ConnectionMode::Native, false},
      {"disconnected", 0, ConnectionStep::Disconnected, ConnectionMode::Native, false},
      {"connecting", 0, ConnectionStep::Connecting, ConnectionMode::Native, false},
      {"dialer mode", 0, ConnectionStep::Connected, ConnectionMode::Vcpe, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngine(c.step, c.mode);
    SetSettingInt("DisableStopDPWhenSleep", c.disable);
    const size_t armed_before = CountLogged("Start Timer to stop DP");
    const size_t noted_before = CountLogged("The system is going to sleep");
    // The broadcast returns 1 in every case, whether or not a timer is armed.
    EXPECT_EQ(PowerBroadcast(kPowerSuspend), 1);
    clock_.Advance(10min);
    LetThreadsLook();
    EXPECT_EQ(CountLogged("Start Timer to stop DP") - armed_before, c.armed ? 1u : 0u);
    EXPECT_EQ(CountLogged("The system is going to sleep") - noted_before, c.disable ? 0u : 1u);
    EXPECT_FALSE(Engine().stopped_for_sleep);
    EXPECT_EQ(HelperStops(), 0u);
    // Stops the threads between rows, so a timer thread from one row cannot act in the next.
    StopSystemEventThreads();
  }
  // Disabled also leaves a stopped datapath to the other restore paths.
  SetSettingInt("DisableStopDPWhenSleep", 1);
  // With the setting disabled, a resume with the flag already set neither signals the power event
  // nor starts the restore timer.
  ResetEngine(ConnectionStep::Connected, ConnectionMode::Native);
  Engine().stopped_for_sleep = true;
  PowerBroadcast(kPowerResumeAutomatic);
  EXPECT_FALSE(Engine().power_event.IsSet());
  EXPECT_FALSE(Logged("Start Timer to start DP"));
}

// --- Unlock and activation --------------------------------------------------------------------

TEST_F(SystemEventsTest, UnlockRestoresAStoppedDatapathAfter25Seconds) {
  // A first unlock with nothing stopped logs the message and starts no timer.
  ASSERT_TRUE(monitor_.Start());
  sessions_.Fire(SessionEvent::Unlock);  // not stopped: only the line
  EXPECT_TRUE(Logged("Received system session unlock message"));
  EXPECT_FALSE(Logged("Start Timer to restore DP"));

  Engine().stopped_for_sleep = true;
  Engine().tunnel_failure_count = 2;
  sessions_.Fire(SessionEvent::Unlock);
  EXPECT_TRUE(Logged("Start Timer to restore DP"));
  // 24 s is short of the 25 s delay. The next 2 s pass it and the restore runs.
  clock_.Advance(24s);
  LetThreadsLook();
  EXPECT_TRUE(Engine().stopped_for_sleep);
  clock_.Advance(2s);
  ASSERT_TRUE(Eventually([] { return !Engine().stopped_for_sleep.load(); }));
  EXPECT_EQ(Engine().tunnel_failure_count, -1);
  EXPECT_TRUE(Logged("The session is unlocked and start DataPath"));
}

// With a hook installed, an unlock calls the hook and leaves the flag alone. The hook is called
// only when the datapath is stopped and the change is `kSessionUnlock`.
TEST_F(SystemEventsTest, UnlockHandsTheRestoreToTheInstalledHook) {
  int restores = 0;
  SetDatapathRestoreHook([&] { ++restores; });
  SessionChange(kSessionUnlock);
  EXPECT_EQ(restores, 0);
  Engine().stopped_for_sleep = true;
  SessionChange(7);  // other session changes are not acted upon
  EXPECT_EQ(restores, 0);
  SessionChange(kSessionUnlock);
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(Engine().stopped_for_sleep);  // the hook's job now
}

// From the rows: the notice hook runs when the window is active and not minimised. The restore
// runs only when, in addition, the datapath is stopped and the mode is Native; the Dcpe row gets
// the notice but no restore.
TEST_F(SystemEventsTest, ActivationRestoresAtOnceOnlyWhenActiveAndShown) {
  struct Case {
    bool active, minimised, stopped;
    ConnectionMode mode;
    bool notices, restored;
  } cases[] = {
      {true, false, true, ConnectionMode::Native, true, true},
      {true, true, true, ConnectionMode::Native, false, false},
      {false, false, true, ConnectionMode::Native, false, false},
      {true, false, false, ConnectionMode::Native, true, false},
      {true, false, true, ConnectionMode::Dcpe, true, false},
  };
  int notices = 0;
  SetNoticeCheckHook([&] { ++notices; });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    ResetEngine(ConnectionStep::Connected, c.mode);
    Engine().stopped_for_sleep = c.stopped;
    Engine().tunnel_failure_count = 1;
    const int notices_before = notices;
    WindowActivated(c.active, c.minimised);
    EXPECT_EQ(notices - notices_before, c.notices ? 1 : 0);
    EXPECT_EQ(Engine().stopped_for_sleep, c.stopped && !c.restored);
    EXPECT_EQ(Engine().tunnel_failure_count, c.restored ? -1 : 1);
  }
  // Only the first row restores, so the activation line is logged exactly once.
  EXPECT_EQ(CountLogged("Restore DP when active"), 1u);
}

// --- Connectivity -----------------------------------------------------------------------------

TEST_F(SystemEventsTest, NewAdapterIndexRoutesTheServerAgainOnce) {
  // The server address for the host routes comes from this URL's host, here 127.0.0.1.
  SetSettingString("AuthUrl", "https://127.0.0.1:8443/api/mobile/v2/auth");
  ASSERT_TRUE(monitor_.Start());
  // `GetInterfaceIndex` lookups happen on every change, so they are filtered out to leave only the
  // route changes.
  auto non_queries = [&] {
    std::vector<std::string> calls;
    for (const auto& call : routes_.Calls())
      if (call.method != "GetInterfaceIndex")
        calls.push_back(call.method + " " + call.addresses + " " + call.adapter);
    return calls;
  };

  network_.FireConnectivityChange();
  // The pinned index starts at -1, so the first change to index 7 deletes and then re-adds the
  // server's host routes on the adapter.
  EXPECT_EQ(non_queries(), (std::vector<std::string>{"DeleteHostRoutes 127.0.0.1 ",
                                                     "AddHostRoutes 127.0.0.1 ZORVIK"}));
  EXPECT_EQ(PinnedInterfaceIndex(), 7);
  EXPECT_TRUE(Logged("The adapter index changed from -1 to 7, adding the server routes again"));

  routes_.ClearCalls();
  network_.FireConnectivityChange();  // same index: nothing to do
  routes_.SetInterfaceIndex(-1);
  network_.FireConnectivityChange();  // no adapter: nothing to do
  EXPECT_TRUE(non_queries().empty());
  // The two calls left are the index lookups of the two later changes. An equal index and index -1
  // both cause no route change.
  EXPECT_EQ(routes_.Calls().size(), 2u);
}

// With a window given, the monitor only posts `kWmConnectivityChanged` (`sent` is false) and
// changes no routes itself. After `Stop` no further changes are posted.
TEST_F(SystemEventsTest, WithAWindowConnectivityChangesArePostedToIt) {
  testing::RecordingSink window;
  SystemEventMonitor monitor(&window);
  ASSERT_TRUE(monitor.Start());
  network_.FireConnectivityChange();
  auto entries = window.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.id, kWmConnectivityChanged);
  EXPECT_FALSE(entries[0].sent);
  EXPECT_TRUE(routes_.Calls().empty());  // the window runs the reaction on its own thread
  monitor.Stop();
  network_.FireConnectivityChange();
  EXPECT_EQ(window.Entries().size(), 1u);
}

// When the session source cannot be opened, `Start` returns false and logs the error once, but the
// connectivity handler is still registered and reacts.
TEST_F(SystemEventsTest, MissingSessionSourceIsLoggedOnceAndTheRestRunsOn) {
  sessions_.SetUnavailable("no system bus: No such file or directory");
  EXPECT_FALSE(monitor_.Start());
  EXPECT_EQ(CountLogged("System events unavailable: no system bus: No such file or directory"), 1u);
  EXPECT_EQ(network_.ConnectivityHandlers(), 1u);
  network_.FireConnectivityChange();
  EXPECT_FALSE(routes_.Calls().empty());
}

// The pop routes come from a real connect against the simulator (the mode start is replaced).
TEST_F(SystemEventsTest, PopRoutesFollowTheAdapterToItsNewIndex) {
  testing::SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(ConnectWithPopRoutes(sim));
  const std::string pop = LastConnectValues().pop_routes;
  ASSERT_NE(pop.find("10.1.1.1"), std::string::npos);
  ASSERT_EQ(LastConnectValues().pop_route_index, 7);

  auto pop_calls = [&] {
    std::vector<std::string> calls;
    for (const auto& call : routes_.Calls())
      if (call.addresses == pop) calls.push_back(call.method + " " + call.adapter);
    return calls;
  };
  // Not connected: the pop routes wait for the next connect.
  ResetEngine(ConnectionStep::Connecting, ConnectionMode::Native);
  routes_.ClearCalls();
  routes_.SetInterfaceIndex(9);
  ConnectivityReaction();
  EXPECT_TRUE(pop_calls().empty());

  // Once connected, the reaction deletes and re-adds the pop routes, then records index 9, so a
  // third reaction with the same index does nothing.
  ResetEngine(ConnectionStep::Connected, ConnectionMode::Native);
  ConnectivityReaction();
  EXPECT_EQ(pop_calls(), (std::vector<std::string>{"DeleteHostRoutes ", "AddHostRoutes ZORVIK"}));
  EXPECT_EQ(LastConnectValues().pop_route_index, 9);
  EXPECT_TRUE(Logged("The adapter index changed from 7 to 9, adding the pop routes again"));

  routes_.ClearCalls();
  ConnectivityReaction();  // recorded now: nothing again
  EXPECT_TRUE(pop_calls().empty());
}

// Holds the adding of the list `hold` (the connectivity reaction's) until the list `release` is
// added (the address fetch's, right after it stored its longer list), or 500 ms passed.
class GatedRouteHelper : public platform::StandinRouteHelper {
 public:
  // `hold_` and `release_` are compared with the whole address string passed to `AddHostRoutes`.
  GatedRouteHelper(std::string hold, std::string release)
      : hold_(std::move(hold)), release_(std::move(release)) {}
  platform::HResult AddHostRoutes(const std::string& addresses, const std::string& adapter,
                                  int32_t& interface_index) override {
    // `holding_` is set before waiting, so the test knows the reaction is parked inside the add.
    // The wait ends when the release list is added or after 500 ms.
    if (addresses == hold_) {
      holding_ = true;
      Eventually([this] { return released_.load(); }, 500ms);
    } else if (addresses == release_) {
      released_ = true;
    }
    // Both the held and the releasing call still go through the base class, so the adds are
    // recorded as usual.
    return StandinRouteHelper::AddHostRoutes(addresses, adapter, interface_index);
  }
  bool holding() const { return holding_; }

 private:
  const std::string hold_;
  const std::string release_;
  std::atomic<bool> holding_{false};
  std::atomic<bool> released_{false};
};

// The statistics thread's address fetch and the network-event thread's connectivity reaction
// both update the pop routes; neither may drop what the other stored.
TEST_F(SystemEventsTest, AddressFetchAndConnectivityReactionKeepEachOthersRoutes) {
  testing::SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(ConnectWithPopRoutes(sim, {{"popIps", {"198.51.100.20"}}}));
  const std::string pop = LastConnectValues().pop_routes;
  // Holds the reaction's add of the old list until the fetch adds the new address.
  GatedRouteHelper gated(pop, "198.51.100.20");
  gated.SetInterfaceIndex(9);  // the adapter came back with a new index
  platform::Platform p;
  p.route_helper = &gated;
  testing::ScopedPlatform scope(p);
  ResetEngine(ConnectionStep::Connected, ConnectionMode::Native);

  // The reaction starts first and is held mid-add, so the fetch stores its longer list while the
  // reaction is still working. The result must keep both the fetch's list and the reaction's new
  // index 9.
  std::thread reaction([] { ConnectivityReaction(); });
  ASSERT_TRUE(Eventually([&] { return gated.holding(); }));
  std::thread fetch([&] {
    FetchBypassAddresses(
        R"({"action":2,"callbackUrl":")" + sim.HttpsUrl("/api/mobile/v2/pop/ips?id=1") + "\"}",
        "10086", "tok-sysevents-1");
  });
  reaction.join();
  fetch.join();

  const ConnectValues values = LastConnectValues();
  EXPECT_EQ(values.pop_routes, pop + ",198.51.100.20");
  EXPECT_EQ(values.pop_route_index, 9);
  EXPECT_TRUE(Logged("Reported the bypass addresses to the orchestrator"));
}

// --- Hotspot ----------------------------------------------------------------------------------

TEST_F(SystemEventsTest, HotspotChangesReachTheDispatchAndTheWindow) {
  StartDispatch();
  // `on` has a profile, internet access, a manager and the hotspot on. `off` differs in its
  // constrained connectivity and the hotspot being off.
  const platform::HotspotQuery on{true, platform::kConnectivityInternet, true, true};
  const platform::HotspotQuery off{true, platform::kConnectivityConstrainedInternet, true, false};
  struct Case {
    const char* name;
    platform::HotspotQuery query;
    bool remembered;
    int32_t helper_index;
    bool dispatch_fails;
    const char* log;         // expected line, or ""
    int64_t posted;          // WM_USER+19 wParam, 0 = nothing
    int32_t dispatch_index;  // the dispatch's hotspot index afterwards, -1 = unchanged
    bool remembered_after;
  } cases[] = {
      {"no profile",
       {false, 3, true, true},
       false,
       12,
       false,
       "Not find connection profile",
       0,
       -1,
       false},
      {"local access only",
       {true, 1, true, true},
       false,
       12,
       false,
       "The connection profile has no internet access",
       0,
       -1,
       false},
      {"no manager",
       {true, 3, false, true},
       false,
       12,
       false,
       "Failed to init tetheringManager",
       0,
       -1,
       false},
      {"unchanged", on, true, 12, false, "", 0, -1, true},
      {"turned on", on, false, 12, false, "hotspot interface index 12", kHotspotActive, 12, true},
      {"turned off", off, true, -3, false, "hotspot interface index -3", kHotspotInactive, 0,
       false},
      {"no interface", on, false, 0, false, "", 0, -1, true},
      {"dispatch refuses", on, false, 5, true,
       "Failed to hand the hotspot interface to the datapath", 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before each row the dispatch's hotspot index is preset to 99, so a row that must not change
    // it reads back 99.
    ASSERT_EQ(dispatch_.Control(c.dispatch_fails ? "fail" : "answer"), 0);
    ASSERT_EQ(ProcessDispatchPipe().SetHotspotIfIndex(99),
              c.dispatch_fails ? kDispatchErrorAnswer : 0);
    tethering_.SetAnswer(c.query);
    platform::StandinTunnelHelperConfig config = helper_.config();
    config.hotspot_if_index = c.helper_index;
    helper_.SetConfig(config);
    helper_.ClearCalls();
    testing::RecordingSink window;
    // The count is taken only when the row expects a line, since an empty text would match
    // everywhere.
    const size_t lines_before = std::string(c.log).empty() ? 0 : CountLogged(c.log);

    bool remembered = c.remembered;
    // `remembered` is passed by reference and holds the state recorded by this check.
    HotspotCheck(remembered, &window);

    EXPECT_EQ(remembered, c.remembered_after);
    if (*c.log) {
      EXPECT_EQ(CountLogged(c.log), lines_before + 1);
    }
    auto entries = window.Entries();
    if (c.posted) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].message.id, kWmHotspotState);
      EXPECT_EQ(entries[0].message.wparam, static_cast<uint64_t>(c.posted));
    } else {
      EXPECT_TRUE(entries.empty());
    }
    // The helper is asked for the index only when the hotspot state changed against the remembered
    // one and a usable profile exists. Example: "unchanged" has `hotspot_on` true and `remembered`
    // true, so it is not asked. "local access only" has level 1, which is below 2.
    const bool asked = c.query.has_profile && c.query.manager_created &&
                       c.query.connectivity_level >= 2 && c.query.hotspot_on != c.remembered;
    EXPECT_EQ(helper_.CallsTo("GetHotspotIfIndex").size(), asked ? 1u : 0u);
    ASSERT_EQ(dispatch_.Control("answer"), 0);
    int32_t index = -1;
    ASSERT_EQ(ProcessDispatchPipe().GetHotspotIfIndex(index), 0);
    // In "turned off" the helper's index -3 reaches the dispatch as 0, while the row expects the
    // posted inactive state.
    EXPECT_EQ(index, c.dispatch_index == -1 ? 99 : c.dispatch_index);
  }
}

TEST_F(SystemEventsTest, StandinHotspotFactsComeFromTheScenario) {
  testing::WriteFileBytes(scratch_.File("t.json"),
                          R"({"tethering": {"on": true, "connectivity": 2}, "dialer": {}})");
  // The test run's own scenario comes back afterwards.
  const char* previous = getenv("VELTRANO_STANDIN_SCENARIO");
  const std::string saved = previous ? previous : "";
  // The variable points at the test file only while it is loaded, then the previous value or its
  // absence is put back.
  setenv("VELTRANO_STANDIN_SCENARIO", scratch_.File("t.json").c_str(), 1);
  platform::StandinTethering from_file;
  from_file.LoadFromEnvironment();
  if (previous)
    setenv("VELTRANO_STANDIN_SCENARIO", saved.c_str(), 1);
  else
    unsetenv("VELTRANO_STANDIN_SCENARIO");
  platform::HotspotQuery q = from_file.Query();
  EXPECT_TRUE(q.has_profile && q.manager_created && q.hotspot_on);
  EXPECT_EQ(q.connectivity_level, platform::kConnectivityConstrainedInternet);

  // Each text is valid JSON but fails the tethering rules. The error must start with "tethering.",
  // checked by `rfind` at position 0.
  for (const char* bad :
       {R"({"tethering": {"on": "yes"}})", R"({"tethering": {"connectivity": 4}})",
        R"({"tethering": {"wifi": true}})", R"({"tethering": []})"}) {
    SCOPED_TRACE(bad);
    std::string error;
    auto scenario = platform::ParseScenarioJson(bad, &error);
    ASSERT_TRUE(scenario) << error;
    platform::HotspotQuery answer;
    EXPECT_FALSE(platform::StandinTethering::ParseConfig(*scenario, answer, &error));
    EXPECT_EQ(error.rfind("tethering.", 0), 0u) << error;
  }
}

// --- Datapath database ------------------------------------------------------------------------

TEST_F(SystemEventsTest, DatapathDatabaseIsDeletedOncePerNewAccount) {
  // No old account is stored yet, so the first rule call counts this as a new account.
  SetSettingString("CustomerId", "10086");
  SetSettingString("Username", "alice");
  const std::string db = DatapathDatabasePath();
  EXPECT_EQ(db, world_.data_directory() + "/PersistentConf.db");
  testing::WriteFileBytes(db, "tenant state");

  // The rule deletes through the helper's `DelFile`, logs the empty old values, and stores the
  // current account as the old one.
  EXPECT_TRUE(DatapathDatabaseRule());
  ASSERT_EQ(helper_.CallsTo("DelFile").size(), 1u);
  EXPECT_EQ(helper_.CallsTo("DelFile")[0].args.at(0), db);
  EXPECT_FALSE(std::ifstream(db).good());
  EXPECT_TRUE(Logged("Clear Datapath DB: " + db +
                     ". Old customer  old username  new customer 10086 new username alice"));
  EXPECT_EQ(GetSettingString("OldCustomerId"), "10086");
  EXPECT_EQ(GetSettingString("OldUsername"), "alice");

  testing::WriteFileBytes(db, "same account, kept");
  // With the same account the rule returns false and leaves the rewritten file in place.
  EXPECT_FALSE(DatapathDatabaseRule());
  EXPECT_EQ(helper_.CallsTo("DelFile").size(), 1u);

  // An external sign-in is known by "ThirdUser"; without a file there is nothing to delete.
  std::remove(db.c_str());
  // With outer auth on, `ThirdUser` becomes the account name. It differs from "alice", so the rule
  // returns true and stores it, but no file means no `DelFile` call.
  SetSettingInt("EnableOuterAuth2", 1);
  SetSettingBinaryString("ThirdUser", "alice@idp");
  EXPECT_TRUE(DatapathDatabaseRule());
  EXPECT_EQ(helper_.CallsTo("DelFile").size(), 1u);
  EXPECT_EQ(GetSettingString("OldUsername"), "alice@idp");
}

}  // namespace
}  // namespace veltrano
