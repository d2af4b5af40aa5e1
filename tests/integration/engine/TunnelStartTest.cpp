// Connect end to end in every mode: the engine interface signs in and connects against
// zorvik-sim, and the tunnel comes up through the stand-ins of the helper service (with the
// real simulated dispatch process), the system services and the dialer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientSim.h"
#include "DispatchProcess.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SessionSteps.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "api/EngineApi.h"
#include "engine/ConnectWorker.h"
#include "engine/DialerTunnel.h"
#include "engine/EngineState.h"
#include "engine/FilterConfig.h"
#include "engine/TunnelStart.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/SettingsStore.h"
#include "platform/DispatchSocketPath.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinMachineRegistry.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinServiceControl.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using testing::WaitUntil;

using namespace std::chrono_literals;
using nlohmann::json;
using platform::AgentReaction;
using platform::ServiceState;
using platform::StandinService;
using Clock = std::chrono::steady_clock;

// The simulator's preshared key and dial password. The VCPE and DCPE tests expect to find them
// through the dialer, and expect them to be absent from the phonebook file and the log.
constexpr char kSimPsk[] = "Psk#Secret1";
constexpr char kSimDialPassword[] = "Dial#Pass1";

// The system's DNS cache, counted instead of flushed.
class CountingDnsCache : public platform::DnsResolverCache {
 public:
  // Always answers Flushed with an empty detail. The counter only records how often the engine
  // asked, so a test can expect exactly one flush after a successful datapath connect.
  Outcome Flush(std::string& detail) override {
    ++flushes;
    detail.clear();
    return Outcome::Flushed;
  }
  // Atomic because connects also run on std::async threads while the test thread reads the count.
  std::atomic<int> flushes{0};
};

class TunnelStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started before anything that could reach it through the socket variable set next.
    ASSERT_TRUE(dispatch_.Start());
    // The helper stand-in and the engine's own teardown both reach this dispatch process.
    setenv(platform::kDispatchSocketVariable, dispatch_.socket_path().c_str(), 1);
    platform::StandinTunnelHelperConfig helper;
    helper.agent_delay = 100ms;
    helper_.SetConfig(helper);
    platform::Platform p;
    p.tunnel_helper = &helper_;
    p.route_helper = &routes_;
    p.service_control = &services_;
    p.dialer = &dialer_;
    p.dns_cache = &dns_;
    p.machine_registry = &registry_;
    p.windows_facts = &windows_;
    scope_.emplace(p);

    // Init puts the product's workers behind every hook left empty.
    saved_hooks_ = SetEngineHooks({});
    // Init must answer 1. The flags are then cleared so that no test inherits a mode choice, a
    // timed-out agent or a pending stop from another test.
    ASSERT_EQ(Init(std::nullopt, std::string("en")), 1);
    EngineState& e = Engine();
    e.client_specified_mode = false;
    e.agent_timed_out = false;
    e.stop_requested = false;
    e.connection_mode = 0;
    // The first value applies to attempt 1 and the second to later attempts. These short waits and
    // a 20 ms gateway poll keep timeout cases fast, and TearDown puts back kAgentWaitFirst,
    // kAgentWaitLater and kGatewayPollWait.
    SetAgentWaits(400ms, 800ms);
    SetGatewayPollWait(20ms);
    // Attempt 1 selects the first, shorter agent wait.
    SetConnectAttempt(1);
    ResetFilterStateForTesting();
  }

  void TearDown() override {
    std::string ignored;
    // The message is ignored because many tests have already disconnected or never connected.
    Disconnect(&ignored);
    HangUpTunnel();
    Exit();
    EngineState& e = Engine();
    SetConnectionStep(ConnectionStep::Disconnected);
    e.connection_mode = 0;
    e.client_specified_mode = false;
    e.agent_timed_out = false;
    // Recreated because the stop tests leave stop_event set.
    e.CreateEvents();
    SetEngineHooks(saved_hooks_);
    SetAgentWaits(kAgentWaitFirst, kAgentWaitLater);
    SetGatewayPollWait(kGatewayPollWait);
    // Both variables are process-wide, so they are cleared before the next test.
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    unsetenv(platform::kDispatchSocketVariable);
  }

  // (Re)starts the simulator with the tenant's "connect" section and signs alice in through the
  // engine interface.
  void SignIn(const json& connect) {
    // A running simulator is stopped first so each call starts with a scenario file holding only
    // this connect section.
    if (sim_.running()) sim_.Stop();
    ASSERT_TRUE(
        testing::StartSimForClient(sim_, scratch_.File("scenario.json"), [&](json& scenario) {
          // The section is keyed by customer ID 10086, the same ID that shows up in the saved
          // datapath configuration.
          scenario["connect"] = {{"10086", connect}};
        }));
    std::string message;
    // ValidateUser answers 0 on success; otherwise its message is printed.
    ASSERT_EQ(ValidateUser("acme", "alice", "Alice#2024", &message), 0u) << message;
  }

  // The connect worker as the main window runs it, reporting to a recording window.
  uint32_t ConnectWithWindow(testing::RecordingSink& sink, std::string* message = nullptr) {
    ConnectRequest request;
    // The request points at the engine's own connection_mode rather than a copy.
    request.mode = &Engine().connection_mode;
    uint32_t result = RunConnectSequence(request, &sink);
    if (message) *message = request.message;
    return result;
  }

  // Only kWmConnectResult messages count, with the wparam holding the result code. The tests
  // compare the whole sequence, for example {kResultSpecialCaseNotice, 0} when a notice comes
  // before success.
  static std::vector<uint64_t> ConnectResults(const testing::RecordingSink& sink) {
    std::vector<uint64_t> codes;
    for (const auto& entry : sink.Entries())
      if (entry.message.id == kWmConnectResult) codes.push_back(entry.message.wparam);
    return codes;
  }

  // rfind at position 0 matches only a prefix, so any path under /api/mobile/v2/gateway/vcpe/
  // counts for that prefix.
  size_t RequestsTo(const std::string& path_prefix) const {
    size_t n = 0;
    for (const auto& r : sim_.Requests())
      if (r.path.rfind(path_prefix, 0) == 0) ++n;
    return n;
  }

  // One "path: violation" line per flagged request. An empty string means every request passed the
  // simulator's checks.
  std::string Violations() const {
    std::string all;
    for (const auto& r : sim_.Requests())
      if (!r.violation.empty()) all += r.path + ": " + r.violation + "\n";
    return all;
  }

  // The tests only check the prefix of the answer, for example state=run after a datapath connect
  // and state=stop after a failed one.
  std::string DispatchState() const {
    std::string answer;
    dispatch_.Control("state", &answer);
    return answer;
  }

  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }

  // exists=false makes the service's status unreadable, which the last check of the datapath
  // failure test relies on.
  void SetService(const std::string& name, ServiceState state, bool exists = true) {
    StandinService service;
    service.state = state;
    service.exists = exists;
    services_.SetService(name, service);
  }

  // world_ isolates the foundation and holds the log text the tests search. scratch_ holds the
  // scenario file that each SignIn rewrites.
  testing::IsolatedFoundation world_;
  testing::TempDir scratch_;
  testing::SimProcess sim_;
  testing::DispatchProcess dispatch_;
  platform::StandinTunnelHelper helper_;
  platform::StandinRouteHelper routes_;
  platform::StandinServiceControl services_;
  platform::StandinDialer dialer_;
  platform::StandinMachineRegistry registry_;
  platform::StandinWindowsFacts windows_;
  CountingDnsCache dns_;
  std::optional<testing::ScopedPlatform> scope_;
  EngineHooks saved_hooks_;
};

TEST_F(TunnelStartTest, DatapathComesUpWhenTheAgentReports) {
  SignIn({{"mode", "NATIVE"}});
  platform::StandinTunnelHelperConfig config = helper_.config();
  // The agent reports after 500 ms, well inside the 10 s waits, which leaves the watcher time to
  // read the step during the wait.
  config.agent_delay = 500ms;
  helper_.SetConfig(config);
  SetAgentWaits(10s, 10s);

  // Watches the engine from another thread, as a host does, while Connect waits for the agent.
  std::atomic<int32_t> step_during_wait{-1};
  std::thread watcher([&] {
    // StartDataPath is called just before Connect waits for the agent. If it is never called,
    // step_during_wait stays -1 and the check below fails.
    if (WaitUntil([&] { return !helper_.CallsTo("StartDataPath").empty(); }))
      step_during_wait = GetConnectionStep();
  });
  // Preset so the check below proves that a successful Connect clears the message.
  std::string message = "untouched";
  const uint32_t result = Connect(&message);
  watcher.join();
  ASSERT_EQ(result, 0u) << message << "\n" << world_.LogText();
  EXPECT_EQ(message, "");
  // The step is 2 while the agent is awaited and 1 once connected. NATIVE leaves connection_mode
  // at 0.
  EXPECT_EQ(step_during_wait, 2);
  EXPECT_EQ(GetConnectionStep(), 1);
  EXPECT_EQ(Engine().connection_mode, 0u);
  EXPECT_EQ(Violations(), "");

  auto saved = helper_.CallsTo("SaveConnectionConfig");
  ASSERT_EQ(saved.size(), 1u);
  // The helper receives every value as a string, including the session's token and the device
  // serial. The last field is empty here.
  EXPECT_EQ(saved[0].args, (std::vector<std::string>{"203.0.113.10", "3", "7", "10086",
                                                     GetSettingString("AuthToken"),
                                                     GetDeviceSerial(), "203.0.113.11", ""}));
  auto started = helper_.CallsTo("StartDataPath");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(started[0].args.size(), 6u);
  EXPECT_EQ(started[0].args[0], "127.0.0.1");  // orchestrator and heartbeat share the host
  EXPECT_EQ(started[0].args[1], "1");          // hotspot
  EXPECT_EQ(started[0].args[3], "0");          // commercial cryptography, never
  EXPECT_EQ(started[0].args[4], "alice");
  // rfind at 0 checks that the dispatch state begins with state=run.
  EXPECT_EQ(DispatchState().rfind("state=run", 0), 0u) << DispatchState();
  EXPECT_EQ(dns_.flushes, 1);  // the product's DNS flush after the connect

  const std::string log = world_.LogText();
  EXPECT_NE(log.find("[INFO] Datapath mode. User: alice, customer: "), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Waiting for the datapath agent"), std::string::npos);
  // The token may go to the helper but never into the log.
  EXPECT_EQ(log.find(GetSettingString("AuthToken")), std::string::npos);

  EXPECT_EQ(Disconnect(&message), 0u);
  EXPECT_EQ(GetConnectionStep(), 0);
}

TEST_F(TunnelStartTest, DatapathFailuresReportTheirCodesAndStopWhatWasStarted) {
  // Mode switching is allowed, so the failures that give up on the datapath ask for a mode of
  // the client's choice next time.
  SignIn({{"mode", "NATIVE"}, {"answer", {{"allowClientSpecifyMode", true}}}});
  // The cases run in order from a clean state. "agent silent again" skips the reset, so the
  // agent_timed_out flag from the previous timeout remains, and this second timeout in a row is
  // what sets client_specified_mode.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t result;
    std::string message;
    bool started;      // the datapath was started (and must be undone)
    bool client_mode;  // the client-specified-mode flag afterwards
  } cases[] = {
      {"agent rejects the token",
       [&] {
         auto c = helper_.config();
         c.agent = AgentReaction::Disconnect;
         helper_.SetConfig(c);
       },
       kResultAgentTokenInvalid, "2020 Invalid Token", true, false},
      {"agent silent",
       [&] {
         auto c = helper_.config();
         c.agent = AgentReaction::None;
         helper_.SetConfig(c);
       },
       kResultAgentTimeout, "2010 Request time out. The network might be unavailable", true, false},
      {"agent silent again", [] {}, kResultAgentTimeout,
       "2010 Request time out. The network might be unavailable", true, true},
      {"driver stopped", [&] { SetService("nrdnet", ServiceState::Stopped); },
       kResultDriverNotRunning, "2013 The driver is not running, reinstall and try again", false,
       true},
      {"helper service stopped", [&] { SetService("TunnelHelperService", ServiceState::Stopped); },
       kResultHelperNotRunning, "2033 The service is not running, reinstall and try again", false,
       false},
      {"base filtering engine stopped", [&] { SetService("BFE", ServiceState::Stopped); },
       kResultBfeNotRunning, "", false, false},
      {"configuration refused",
       [&] {
         auto c = helper_.config();
         c.results["SaveConnectionConfig"] = platform::kHrFail;
         helper_.SetConfig(c);
       },
       kResultConfigNotSaved, "2018 Failed to save configuration file", false, true},
      {"datapath refused",
       [&] {
         auto c = helper_.config();
         c.results["StartDataPath"] = platform::kHrAccessDenied;
         helper_.SetConfig(c);
       },
       kResultDatapathNotStarted, "2019 Can not start datapath", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with running services, no recorded helper calls and the mode flag cleared.
    // arrange then introduces one failure.
    services_.Reset();
    helper_.ClearCalls();
    if (std::string(c.name) != "agent silent again") {
      helper_.SetConfig({});  // answers S_OK, agent connects
      Engine().agent_timed_out = false;
    }
    Engine().client_specified_mode = false;
    c.arrange();
    std::string message;
    const auto began = Clock::now();
    EXPECT_EQ(Connect(&message), c.result) << world_.LogText();
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(GetConnectionStep(), 0);
    EXPECT_EQ(Engine().client_specified_mode, c.client_mode);
    // Without a window nobody else stops a datapath that was started for nothing.
    EXPECT_EQ(helper_.CallsTo("StopDataPath").size(), c.started ? 1u : 0u);
    // A started datapath must also have been stopped in the dispatch process itself.
    if (c.started) {
      EXPECT_EQ(DispatchState().rfind("state=stop", 0), 0u) << DispatchState();
    }
    // With attempt 1 and the 400 ms agent wait from SetUp, even the timeout cases finish far
    // inside this 8 s bound.
    EXPECT_LT(Clock::now() - began, 8s);
  }

  // A status that cannot be read is no reason to stop: the datapath comes up.
  services_.Reset();
  helper_.SetConfig({});
  // BFE is recorded as stopped, but its status cannot be read, so the start goes on instead of
  // answering kResultBfeNotRunning.
  SetService("BFE", ServiceState::Stopped, /*exists=*/false);
  std::string message;
  EXPECT_EQ(Connect(&message), 0u) << message;
}

TEST_F(TunnelStartTest, LaterAttemptsWaitLongerForTheAgent) {
  SignIn({{"mode", "NATIVE"}});
  auto c = helper_.config();
  c.agent = AgentReaction::None;
  helper_.SetConfig(c);
  // With 200 ms for attempt 1 and 2000 ms for later attempts, the checks leave margin on both
  // sides: under 1500 ms for the first, at least 1900 ms for the second.
  SetAgentWaits(200ms, 2000ms);
  for (uint32_t attempt : {1u, 2u}) {
    SetConnectAttempt(attempt);
    helper_.ClearCalls();
    // Timed from the datapath's start, so the requests before it do not count.
    std::atomic<Clock::rep> started{0};
    std::thread watcher([&] {
      if (WaitUntil([&] { return !helper_.CallsTo("StartDataPath").empty(); }))
        started = Clock::now().time_since_epoch().count();
    });
    std::string message;
    EXPECT_EQ(Connect(&message), kResultAgentTimeout);
    const auto ended = Clock::now();
    watcher.join();
    ASSERT_NE(started, 0);
    // Rebuilds the start time from the ticks and measures from StartDataPath to Connect's return.
    const auto waited = ended - Clock::time_point(Clock::duration(started.load()));
    if (attempt == 1) {
      EXPECT_LT(waited, 1500ms);
    } else {
      EXPECT_GE(waited, 1900ms);
    }
  }
  // Puts back the attempt that SetUp chose.
  SetConnectAttempt(1);
}

// A stop request cuts every wait short and ends the start with 329, without a word to the
// window.
TEST_F(TunnelStartTest, StopRequestEndsEveryWaitWith329AndNoMessage) {
  struct Case {
    const char* name;
    json connect;
    // readyAfterPolls -1 keeps the gateway from ever becoming ready, so the poll cases stay
    // waiting once the first poll request arrives.
    std::function<bool()> waiting;  // true once the start waits
  } cases[] = {
      {"agent wait",
       {{"mode", "NATIVE"}},
       [&] { return !helper_.CallsTo("StartDataPath").empty(); }},
      {"VCPE gateway poll",
       {{"mode", "VCPE"}, {"readyAfterPolls", -1}},
       [&] { return RequestsTo("/api/mobile/v2/gateway/vcpe/") > 0; }},
      {"DCPE gateway poll",
       {{"mode", "DCPE"}, {"readyAfterPolls", -1}},
       [&] { return RequestsTo("/api/mobile/v2/gateway/dcpe/") > 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(c.connect);
    auto config = helper_.config();
    config.agent = AgentReaction::None;
    helper_.SetConfig(config);
    SetAgentWaits(20s, 20s);
    // 20 s waits mean only the stop event can end the start within the 10 s the test allows.
    SetGatewayPollWait(20s);
    // Fresh events for each case, since the previous case left stop_event set.
    Engine().CreateEvents();

    testing::RecordingSink sink;
    std::string message;
    const auto began = Clock::now();
    auto connecting =
        std::async(std::launch::async, [&] { return ConnectWithWindow(sink, &message); });
    ASSERT_TRUE(WaitUntil(c.waiting));
    // A short pause so the stop arrives during the wait rather than just before it.
    std::this_thread::sleep_for(50ms);
    Engine().stop_event.Set();
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
    // kResultBusy and the disconnect message come back to the caller, while the window receives no
    // connect result at all.
    EXPECT_EQ(connecting.get(), kResultBusy);
    EXPECT_EQ(message, "Stopped because of a disconnect command");
    EXPECT_LT(Clock::now() - began, 10s);
    EXPECT_EQ(ConnectResults(sink), std::vector<uint64_t>{});
    helper_.ClearCalls();
  }
}

TEST_F(TunnelStartTest, StopDuringTheAgentWaitUnderTheEngineInterface) {
  SignIn({{"mode", "NATIVE"}});
  auto config = helper_.config();
  config.agent = AgentReaction::None;
  helper_.SetConfig(config);
  SetAgentWaits(20s, 20s);
  std::string message;
  auto connecting = std::async(std::launch::async, [&] { return Connect(&message); });
  ASSERT_TRUE(WaitUntil([&] { return !helper_.CallsTo("StartDataPath").empty(); }));
  // Step 2 during the agent wait, and step 0 once the stop has ended the start.
  EXPECT_EQ(GetConnectionStep(), 2);
  Engine().stop_event.Set();
  ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(connecting.get(), kResultBusy);
  EXPECT_EQ(message, "Stopped because of a disconnect command");
  EXPECT_EQ(GetConnectionStep(), 0);
}

TEST_F(TunnelStartTest, VcpeDialsOnceTheGatewayIsActive) {
  // The gateway turns active on the third poll, so exactly three poll requests come before the
  // dial.
  SignIn({{"mode", "VCPE"}, {"readyAfterPolls", 3}});
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message << "\n" << world_.LogText();
  // A VCPE start leaves 1 in connection_mode.
  EXPECT_EQ(Engine().connection_mode, 1u);
  EXPECT_EQ(RequestsTo("/api/mobile/v2/gateway/vcpe/"), 3u);
  EXPECT_EQ(Violations(), "");
  // The active gateway's address is saved in the settings and written into the phonebook entry.
  EXPECT_EQ(GetSettingString("GatewayIp"), "198.51.100.7");

  // The entry is in the phonebook, the key only with the dialer.
  const std::string phonebook = testing::ReadFileBytes(PhonebookPath());
  EXPECT_NE(phonebook.find("[ZORVIK]"), std::string::npos) << phonebook;
  EXPECT_NE(phonebook.find("198.51.100.7"), std::string::npos) << phonebook;
  EXPECT_EQ(phonebook.find(kSimPsk), std::string::npos);
  EXPECT_EQ(dialer_.PresharedKey(PhonebookPath(), "ZORVIK"), std::optional<std::string>(kSimPsk));
  auto dial = dialer_.LastDial();
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->user_name, "vpnuser");
  EXPECT_EQ(dial->password, kSimDialPassword);
  // A nonzero handle shows that the dial left a connection, which TearDown's HangUpTunnel closes.
  EXPECT_NE(DialConnectionHandle(), 0u);

  // The filter's white set is routed through the tunnel.
  bool applied = false;
  for (const auto& call : routes_.Calls())
    applied |= call.method == "ApplyRoutes" && call.addresses == "10.20.0.0/16";
  EXPECT_TRUE(applied);

  const std::string log = world_.LogText();
  EXPECT_NE(log.find("[INFO] User: alice, customer: "), std::string::npos) << log;
  EXPECT_EQ(log.find(kSimPsk), std::string::npos);
  EXPECT_EQ(log.find(kSimDialPassword), std::string::npos);
}

TEST_F(TunnelStartTest, VcpeFailures) {
  // A missing gateway or check URL fails before any poll. checkRepeatTimes caps the polls, so
  // three polls that never see an active gateway, or a cap of 0, both end in
  // kResultNoActiveGateway.
  struct Case {
    const char* name;
    json connect;
    uint32_t result;
    const char* message;
    size_t polls;
  } cases[] = {
      {"no gateway",
       {{"mode", "VCPE"}, {"answer", {{"vgwIp", nullptr}}}},
       502,
       "Invalid gateway",
       0},
      {"no check URL",
       {{"mode", "VCPE"}, {"answer", {{"checkStatusUrl", nullptr}}}},
       502,
       "Invalid check url",
       0},
      {"never active",
       {{"mode", "VCPE"}, {"readyAfterPolls", -1}, {"checkRepeatTimes", 3}},
       kResultNoActiveGateway,
       "No active VCPE found",
       3},
      {"no polls allowed",
       {{"mode", "VCPE"}, {"checkRepeatTimes", 0}},
       kResultNoActiveGateway,
       "No active VCPE found",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(c.connect);
    testing::RecordingSink sink;
    std::string message;
    EXPECT_EQ(ConnectWithWindow(sink, &message), c.result);
    EXPECT_EQ(message, c.message);
    // The window receives exactly one result, the same code the worker returned.
    EXPECT_EQ(ConnectResults(sink), std::vector<uint64_t>{c.result});
    EXPECT_EQ(RequestsTo("/api/mobile/v2/gateway/vcpe/"), c.polls);
    // No failure may reach the dialer.
    EXPECT_FALSE(dialer_.LastDial());
  }
}

TEST_F(TunnelStartTest, DcpeDialsThePopOnceTheCheckReportsIt) {
  // Two check requests, then the dial goes to the gateway address the scenario gave.
  SignIn({{"mode", "DCPE"}, {"readyAfterPolls", 2}, {"gateway", "198.51.100.9"}});
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message << "\n" << world_.LogText();
  EXPECT_EQ(Engine().connection_mode, 2u);
  EXPECT_EQ(RequestsTo("/api/mobile/v2/gateway/dcpe/"), 2u);
  // The check carries the session's token, serial and customer ID (else the sim records it).
  EXPECT_EQ(Violations(), "");
  EXPECT_EQ(GetSettingString("GatewayIp"), "198.51.100.9");
  auto dial = dialer_.LastDial();
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->user_name, "vpnuser");
  EXPECT_EQ(dialer_.PresharedKey(PhonebookPath(), "ZORVIK"), std::optional<std::string>(kSimPsk));
  EXPECT_NE(testing::ReadFileBytes(PhonebookPath()).find("198.51.100.9"), std::string::npos);
  EXPECT_EQ(world_.LogText().find(kSimPsk), std::string::npos);
}

TEST_F(TunnelStartTest, DcpeFailures) {
  struct Case {
    const char* name;
    json connect;
    std::function<void()> arrange;
    uint32_t result;
    const char* message;
    // Defaults to 0, so only "never ready" states a count, equal to its checkRepeatTimes of 4.
    size_t polls = 0;
  } cases[] = {
      {"no check URL",
       {{"mode", "DCPE"}, {"answer", {{"checkStatusUrl", nullptr}}}},
       [] {},
       502,
       "Check URL returned by Orch is null"},
      {"never ready",
       {{"mode", "DCPE"}, {"readyAfterPolls", -1}, {"checkRepeatTimes", 4}},
       [] {},
       kResultNoActiveGateway,
       "No active DCPE found",
       4},
      {"IKE keying disabled",
       {{"mode", "DCPE"}},
       [&] {
         StandinService s;
         // A disabled start type alone refuses the DCPE start before any check request is made.
         s.start_type = platform::ServiceStartType::Disabled;
         services_.SetService("IKEEXT", s);
       },
       kResultIkeextDisabled,
       ""},
      {"remote access manager disabled",
       {{"mode", "DCPE"}},
       [&] {
         StandinService s;
         s.start_type = platform::ServiceStartType::Disabled;
         services_.SetService("RasMan", s);
       },
       kResultRasManDisabled,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before SignIn and arrange so that a service disabled in one case stays out of
    // the next.
    services_.Reset();
    SignIn(c.connect);
    c.arrange();
    testing::RecordingSink sink;
    std::string message;
    EXPECT_EQ(ConnectWithWindow(sink, &message), c.result);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(ConnectResults(sink), std::vector<uint64_t>{c.result});
    EXPECT_EQ(RequestsTo("/api/mobile/v2/gateway/dcpe/"), c.polls);
    EXPECT_FALSE(dialer_.LastDial());
  }
}

TEST_F(TunnelStartTest, IntranetReportsSuccessWithoutATunnel) {
  SignIn({{"mode", "INTRANET"}});
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message;
  // Intranet mode leaves 3 in connection_mode and step 1, with neither StartDataPath nor a dial.
  EXPECT_EQ(Engine().connection_mode, 3u);
  EXPECT_EQ(GetConnectionStep(), 1);
  EXPECT_TRUE(helper_.CallsTo("StartDataPath").empty());
  EXPECT_FALSE(dialer_.LastDial());
  EXPECT_TRUE(LogHas("[INFO] Intranet mode, no tunnel. User: alice")) << world_.LogText();
}

// What the main window hears: exactly one result per attempt, notices before it.
TEST_F(TunnelStartTest, WindowReceivesTheResultAndTheNotices) {
  // specialCaseCode 1 makes the window receive kResultSpecialCaseNotice before the final 0.
  SignIn({{"mode", "VCPE"}, {"specialCaseCode", 1}});
  testing::RecordingSink sink;
  EXPECT_EQ(ConnectWithWindow(sink), 0u);
  EXPECT_EQ(ConnectResults(sink), (std::vector<uint64_t>{kResultSpecialCaseNotice, 0}));
  // Hangs up the VCPE dial before signing in again for the datapath case.
  HangUpTunnel();

  SignIn({{"mode", "NATIVE"}});
  testing::RecordingSink datapath;
  EXPECT_EQ(ConnectWithWindow(datapath), 0u);
  EXPECT_EQ(ConnectResults(datapath), std::vector<uint64_t>{0});
  // With a window the window's own failure handling disconnects; nothing is undone here.
  EXPECT_TRUE(helper_.CallsTo("StopDataPath").empty());
}

}  // namespace
}  // namespace veltrano
