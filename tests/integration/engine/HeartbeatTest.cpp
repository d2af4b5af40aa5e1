// The heartbeat of the datapath and dialer loops against zorvik-sim: a real sign-in and
// "/connect" (the mode start replaced), then heartbeat steps on a manual clock with the
// orchestrator's answers scripted per heartbeat.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClientSim.h"
#include "FakeSystemFacts.h"
#include "ManualClock.h"
#include "OrchestratorPaths.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SessionSteps.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "api/EngineApi.h"
#include "engine/AddressFetch.h"
#include "engine/ConnectWorker.h"
#include "engine/DiagnosticUpload.h"
#include "engine/EngineState.h"
#include "engine/Heartbeat.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using testing::AcceptStart;
using testing::Action;

using testing::kHeartbeatPath;

using nlohmann::json;
using std::chrono::milliseconds;
using testing::RecordedRequest;
using testing::Posts;

constexpr char kCallbackPath[] = "/api/mobile/v2/pop/ips";
constexpr int32_t kNoCause = -1;  // loop_end_cause before a step: a step that goes on keeps it

struct UploadCall {
  DiagnosticUploadKind kind;
  MessageSink* owner;
};
std::vector<UploadCall> g_uploads;

// A tenant of the scenario: its "/connect" extras and its heartbeat section.
struct Tenant {
  std::string customer;
  int64_t customer_id;
  json connect_answer;
  json heartbeat;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_.AddAddress("10.8.0.5", 24, 7, "ZORVIK");
    facts_.AddAddress("192.168.1.20", 24, 2, "eth0");
    platform::Platform p;
    p.system_facts = &facts_;
    p.route_helper = &routes_;
    p.tunnel_helper = &helper_;
    p.windows_facts = &windows_;
    p.clock = &clock_;
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    ForgetHostRoutes();
    SetTunnelStartForTesting(&AcceptStart);
    g_uploads.clear();
    saved_starter_ = SetDiagnosticUploadStarter([](DiagnosticUploadKind kind, MessageSink* owner) {
      g_uploads.push_back({kind, owner});
    });
    Engine().last_heartbeat_ms = 0;
    Engine().diagnosis_running = false;
  }
  void TearDown() override {
    // Whatever happened, the session token never reached the log.
    if (!token_.empty()) {
      EXPECT_EQ(world_.LogText().find(token_), std::string::npos);
    }
    SetDiagnosticUploadStarter(saved_starter_);
    SetTunnelStartForTesting(nullptr);
    ForgetHostRoutes();
    Engine().last_heartbeat_ms = 0;
    Engine().diagnosis_running = false;
    Engine().loop_end_cause = kLoopStopped;
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    scope_.reset();
  }

  void StartSim(const std::vector<Tenant>& tenants, const json& faults = json::object()) {
    ASSERT_TRUE(
        testing::StartSimForClient(sim_, scratch_.File("scenario.json"), [&](json& scenario) {
          for (const Tenant& t : tenants) {
            if (t.customer != "acme") {
              scenario["tenants"].push_back(
                  {{"customer", t.customer},
                   {"customerId", t.customer_id},
                   {"orchDomain", "{orch}"},
                   {"users", json::array({{{"name", "alice"}, {"password", "Alice#2024"}}})}});
            }
            const std::string id = std::to_string(t.customer_id);
            scenario["connect"][id] = {{"mode", "NATIVE"}, {"answer", t.connect_answer}};
            if (!t.heartbeat.is_null()) scenario["heartbeat"][id] = t.heartbeat;
          }
          if (!faults.empty()) scenario["faults"] = faults;
        }));
  }

  // A real sign-in and "/connect" of alice at the tenant: the heartbeat settings and the connect
  // values are the ones the orchestrator gave.
  void Connect(const std::string& customer) {
    std::string message;
    ASSERT_EQ(ValidateUser(customer, "alice", "Alice#2024", &message), 0u) << message;
    token_ = GetSettingString("AuthToken");
    ConnectRequest request;
    request.mode = &mode_;
    ASSERT_EQ(RunConnectSequence(request, nullptr), 0u) << request.message;
    ASSERT_EQ(GetSettingString("HeartbeatUrl"), sim_.HttpsUrl(kHeartbeatPath));
    routes_.ClearCalls();
  }

  // One loop pass after the interval has passed; the tunnel events it posted.
  Posts Step(HeartbeatLoop& loop, std::optional<uint32_t>* end) {
    const size_t before = sink_.Entries().size();
    clock_.Advance(milliseconds(loop.interval_ms + 1));
    *end = HeartbeatStep(loop);
    Posts posts;
    const auto entries = sink_.Entries();
    for (size_t i = before; i < entries.size(); ++i) {
      if (entries[i].message.id == kWmTunnelEvent)
        posts.emplace_back(entries[i].message.wparam, entries[i].message.lparam);
    }
    return posts;
  }

  std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
    return sim_.RequestsTo(path);
  }

  std::string Violations() const {
    std::string all;
    for (const auto& r : sim_.Requests())
      if (!r.violation.empty()) all += r.path + ": " + r.violation + "\n";
    return all;
  }

  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }

  testing::IsolatedFoundation world_;
  testing::FakeSystemFacts facts_;
  platform::StandinRouteHelper routes_;
  platform::StandinTunnelHelper helper_;
  platform::StandinWindowsFacts windows_;
  testing::ManualClock clock_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  testing::TempDir scratch_;
  testing::SimProcess sim_;
  testing::RecordingSink sink_;
  DiagnosticUploadStarter saved_starter_;
  std::atomic<uint32_t> mode_{0};
  std::string token_;
};

TEST_F(HeartbeatTest, RequestFollowsTheIntervalAndCarriesTheSessionHeaders) {
  StartSim({{"acme", 10086, json::object(), nullptr}});
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));

  HeartbeatLoop loop = PrepareHeartbeat(0, &sink_);
  EXPECT_EQ(loop.interval_ms, 10000);
  // A heartbeat of the previous loop was just sent: the new loop waits for the interval.
  Engine().last_heartbeat_ms = CurrentTimeMillis();
  EXPECT_EQ(HeartbeatStep(loop), std::nullopt);
  clock_.Advance(milliseconds(10000));
  EXPECT_EQ(HeartbeatStep(loop), std::nullopt);
  EXPECT_TRUE(RequestsTo(kHeartbeatPath).empty()) << "due only after more than the interval";

  clock_.Advance(milliseconds(1));
  EXPECT_EQ(HeartbeatStep(loop), std::nullopt);
  EXPECT_EQ(HeartbeatStep(loop), std::nullopt);  // just sent: not due again
  const auto sent = RequestsTo(kHeartbeatPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].Header("X-FH-AUTH-HEADER"), token_);
  EXPECT_EQ(sent[0].Header("type"), "windows");
  EXPECT_EQ(sent[0].Header("sn"), GetDeviceSerial());
  EXPECT_EQ(sent[0].Header("customerId"), "10086");
  EXPECT_NE(sent[0].Header("Content-Type").find("json"), std::string::npos);
  EXPECT_EQ(Violations(), "");
  EXPECT_TRUE(sink_.Entries().empty());

  // An empty URL turns heartbeats off.
  loop.url.clear();
  clock_.Advance(milliseconds(60000));
  EXPECT_EQ(HeartbeatStep(loop), std::nullopt);
  EXPECT_EQ(RequestsTo(kHeartbeatPath).size(), 1u);
}

// A server that drips its answer must not hold the statistics loop: the heartbeat ends at its
// deadline, before Disconnect would give up waiting for the loop.
TEST_F(HeartbeatTest, ADrippingHeartbeatEndsAtItsDeadline) {
  StartSim({{"acme", 10086, json::object(), nullptr}},
           {{kHeartbeatPath, {{"drip_ms", 1000}, {"body", R"({"code":0,"actionList":[]})"}}}});
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));
  HeartbeatLoop loop = PrepareHeartbeat(0, &sink_);
  std::optional<uint32_t> end;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Step(loop, &end).empty());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(end, std::nullopt);  // a failed heartbeat is passed over
  EXPECT_LT(took, kStatisticsJoinBound);
  const int64_t deadline = RequestDeadlineMs(kHeartbeatTimeoutMs, kHeartbeatTimeoutMs);
  EXPECT_GE(took, milliseconds(deadline));
  EXPECT_TRUE(LogHas("Request to " + sim_.HttpsUrl(kHeartbeatPath) +
                     " ended: no complete answer within " + std::to_string(deadline) + " ms"));
}

TEST(HeartbeatIntervalTest, ServerIntervalIsClamped) {
  testing::IsolatedFoundation world;
  const struct {
    uint32_t stored;  // as the connect worker stores the server's signed value
    int64_t expected_ms;
  } cases[] = {
      {10, 10000},       {1, 1000}, {3600, 3600000}, {0, 1000}, {static_cast<uint32_t>(-5), 1000},
      {100000, 3600000},
  };
  for (const auto& c : cases) {
    SetSettingInt("HeartbeatInterval", c.stored);
    EXPECT_EQ(PrepareHeartbeat(0, nullptr).interval_ms, c.expected_ms) << c.stored;
  }
  EXPECT_NE(world.LogText().find("Heartbeat interval 0 s is out of range, using 1 s"),
            std::string::npos);
}

// Each row is answered by its own scripted heartbeat (the Nth heartbeat of the session gets
// step N).
struct ActionCase {
  const char* name;
  uint32_t mode;
  json step;  // the script step without "at"
  Posts posts;
  std::optional<uint32_t> end;
  int32_t cause;
};

TEST_F(HeartbeatTest, ActionsPostAndEndTheLoopPerMode) {
  const json callback = {{"callbackUrl", "{self}/api/mobile/v2/pop/ips?id=7"}};
  const ActionCase cases[] = {
      {"kick-off with a reason",
       0,
       {{"actions", {Action(1, {{"reason_en", "Removed by the admin"}, {"reason_zh", "已移除"}})}}},
       {{kTunnelKickOff, 0}},
       2,
       kLoopKickedOff},
      {"kick-off without a reason",
       0,
       {{"actions", {Action(1)}}},
       {{kTunnelKickOff, 1}},
       2,
       kLoopKickedOff},
      {"kick-off wins wherever it stands",
       0,
       {{"actions", {Action(4, {{"reason_en", "r"}}), Action(2, callback), Action(1)}}},
       {{kTunnelKickOff, 1}},
       2,
       kLoopKickedOff},
      {"reconnect with a reason",
       0,
       {{"actions", {Action(4, {{"reason_en", "Maintenance window"}})}}},
       {{kTunnelReconnectOrdered, 0}},
       0,
       kLoopReconnectOrdered},
      {"fetch and reconnect: only the reconnect",
       0,
       {{"actions", {Action(2, callback), Action(4)}}},
       {{kTunnelReconnectOrdered, 1}},
       0,
       kLoopReconnectOrdered},
      {"older cancel: the switch stays in force",
       0,
       {{"actions", {Action(3, {{"timestamp", 200}}), Action(5, {{"timestamp", 100}})}}},
       {{kTunnelCancelSwitch, 0}, {kTunnelSwitchMode, 0}},
       std::nullopt,
       kNoCause},
      {"newer cancel comes last",
       0,
       {{"actions", {Action(3, {{"timestamp", 100}}), Action(5, {{"timestamp", 200}})}}},
       {{kTunnelSwitchMode, 0}, {kTunnelCancelSwitch, 0}},
       std::nullopt,
       kNoCause},
      {"switch then reconnect: only the reconnect runs",
       0,
       {{"actions", {Action(3, {{"timestamp", 1}}), Action(4)}}},
       {{kTunnelReconnectOrdered, 1}},
       0,
       kLoopReconnectOrdered},
      {"dialer: fetch and switch run nothing",
       1,
       {{"actions", {Action(2, callback), Action(3, {{"timestamp", 1}})}}},
       {},
       std::nullopt,
       kNoCause},
      {"dialer: reconnect",
       2,
       {{"actions", {Action(2, callback), Action(4)}}},
       {{kTunnelReconnectOrdered, 1}},
       0,
       kLoopReconnectOrdered},
      {"dialer: kick-off",
       1,
       {{"actions", {Action(1, {{"reason_en", "bye"}})}}},
       {{kTunnelKickOff, 0}},
       2,
       kLoopKickedOff},
      {"401 reason 1",
       0,
       {{"status", 401}, {"body", {{"code", 401}, {"message", "m"}, {"invalidReasonCode", 1}}}},
       {{kResultUnauthorized1, 0}},
       0,
       kLoopAuthRejected},
      {"401 reason 3",
       1,
       {{"status", 401}, {"body", {{"code", 401}, {"message", "m"}, {"invalidReasonCode", 3}}}},
       {{kResultUnauthorized3, 0}},
       0,
       kLoopAuthRejected},
      {"401 reason 5",
       0,
       {{"status", 401}, {"body", {{"code", 401}, {"message", "m"}, {"invalidReasonCode", 5}}}},
       {{kResultUnauthorized5, 0}},
       0,
       kLoopAuthRejected},
      {"401 other reason",
       0,
       {{"status", 401}},
       {{kResultUnauthorizedOther, 0}},
       0,
       kLoopAuthRejected},
      {"401 without a message is passed over",
       0,
       {{"status", 401}, {"body", {{"code", 401}}}},
       {},
       std::nullopt,
       kNoCause},
      {"other failures are passed over", 0, {{"status", 503}}, {}, std::nullopt, kNoCause},
      {"plain answer", 0, json::object(), {}, std::nullopt, kNoCause},
  };
  json script = json::array();
  int at = 1;
  for (const auto& c : cases) {
    json step = c.step;
    step["at"] = at++;
    script.push_back(step);
  }
  StartSim({{"acme",
             10086,
             {{"allowClientSpecifyMode", true}, {"connModeSwitchTime", 30}, {"popIpsEnable", true}},
             {{"script", script}, {"popIps", {"198.51.100.20"}}}}});
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));
  ASSERT_TRUE(LastConnectValues().mode_switch_allowed);

  for (const auto& c : cases) {
    HeartbeatLoop loop = PrepareHeartbeat(c.mode, &sink_);
    Engine().loop_end_cause = kNoCause;
    std::optional<uint32_t> end;
    EXPECT_EQ(Step(loop, &end), c.posts) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(Engine().loop_end_cause.load(), c.cause) << c.name;
  }
  EXPECT_EQ(RequestsTo(kHeartbeatPath).size(), std::size(cases));
  // No fetch ran: each came with a reconnect, a kick-off or in a dialer mode.
  EXPECT_TRUE(RequestsTo(kCallbackPath).empty());
  EXPECT_EQ(Violations(), "");
  EXPECT_TRUE(LogHas("[ERROR] Removed by the admin"));
  EXPECT_TRUE(LogHas("[WARN] Maintenance window"));
  EXPECT_TRUE(LogHas("Action:1 list: {"));  // the dialer modes' form
  EXPECT_TRUE(LogHas("Action:4 list {"));
  EXPECT_TRUE(LogHas("Action seq: 5,3"));
  EXPECT_TRUE(LogHas("Action seq: 43"));
}

TEST_F(HeartbeatTest, SwitchAtOnceEndsTheLoopAndNeedsPermission) {
  const json switch_step = {{"at", 1}, {"actions", {Action(3, {{"timestamp", 5}})}}};
  const json fetch_step = {
      {"at", 2}, {"actions", {Action(2, {{"callbackUrl", "{self}/api/mobile/v2/pop/ips?id=1"}})}}};
  StartSim({{"acme", 10086, {{"allowClientSpecifyMode", true}}, {{"script", {switch_step}}}},
            {"t1", 30001, json::object(), {{"script", {switch_step, fetch_step}}}}});

  // Allowed, switch delay -1: at once.
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));
  ASSERT_EQ(LastConnectValues().mode_switch_delay, -1);
  HeartbeatLoop loop = PrepareHeartbeat(0, &sink_);
  std::optional<uint32_t> end;
  EXPECT_EQ(Step(loop, &end), (Posts{{kTunnelSwitchMode, 0}}));
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(Engine().loop_end_cause.load(), kLoopSwitchMode);

  // Neither switching nor pop routes allowed: the switch and the fetch do nothing.
  ASSERT_NO_FATAL_FAILURE(Connect("t1"));
  loop = PrepareHeartbeat(0, &sink_);
  EXPECT_EQ(Step(loop, &end), Posts{});
  EXPECT_EQ(end, std::nullopt);
  EXPECT_EQ(Step(loop, &end), Posts{});
  EXPECT_EQ(end, std::nullopt);
  EXPECT_TRUE(RequestsTo(kCallbackPath).empty());
  EXPECT_TRUE(routes_.Calls().empty());
}

TEST_F(HeartbeatTest, OrchestratorLogRequestStartsTheUpload) {
  StartSim({{"acme",
             10086,
             json::object(),
             {{"script", {{{"at", 1}, {"headers", {{"orch-logfile", "1"}}}}}}}}});
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));
  HeartbeatLoop loop = PrepareHeartbeat(0, &sink_);
  std::optional<uint32_t> end;
  Step(loop, &end);
  ASSERT_EQ(g_uploads.size(), 1u);
  EXPECT_EQ(g_uploads[0].kind, DiagnosticUploadKind::kOrchestratorRequested);
  EXPECT_EQ(g_uploads[0].owner, &sink_);
  EXPECT_TRUE(LogHas("[INFO] The orchestrator asks for the diagnostic log"));
  Step(loop, &end);  // a plain answer
  EXPECT_EQ(g_uploads.size(), 1u);
}

TEST_F(HeartbeatTest, RejectionIsIgnoredWhileADiagnosisRuns) {
  StartSim({{"acme", 10086, json::object(), {{"script", {{{"at", 1}, {"status", 401}}}}}}});
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));
  HeartbeatLoop loop = PrepareHeartbeat(0, &sink_);
  Engine().diagnosis_running = true;
  std::optional<uint32_t> end;
  EXPECT_EQ(Step(loop, &end), Posts{});
  EXPECT_EQ(end, std::nullopt);
}

// The callback hands out addresses; each row is one heartbeat with a fetch, the route helper
// answering `add_result`.
struct FetchCase {
  const char* name;
  std::string url;  // "{self}" for the orchestrator; "{other}" for a second server
  platform::HResult add_result;
  bool fetched;
  bool acknowledged;
};

TEST_F(HeartbeatTest, AddressFetchRoutesAndAcknowledges) {
  // A second server with the same paths: the token must never reach it.
  testing::SimProcess other;
  ASSERT_TRUE(other.Start());
  const std::string other_origin = other.HttpsUrl("");

  const FetchCase cases[] = {
      {"routes added", "{self}/api/mobile/v2/pop/ips?id=7", 0, true, true},
      {"routes already present", "{self}/api/mobile/v2/pop/ips?id=8", platform::kHrAlreadyExists,
       true, true},
      {"routes failed: no acknowledgement", "{self}/api/mobile/v2/pop/ips?id=9",
       static_cast<platform::HResult>(0x80004005), true, false},
      // A callback of the orchestrator's that answers the list without a query.
      {"no query: the same URL acknowledges", "{self}/cb/list", 0, true, true},
      {"another server never gets the token", other_origin + "/api/mobile/v2/pop/ips?id=1", 0,
       false, false},
  };
  json script = json::array();
  int at = 1;
  for (const auto& c : cases)
    script.push_back({{"at", at++}, {"actions", {Action(2, {{"callbackUrl", c.url}})}}});
  StartSim({{"acme",
             10086,
             {{"popIpsEnable", true}},
             {{"script", script}, {"popIps", {"198.51.100.20", "not-an-ip", "198.51.100.21"}}}}},
           {{"/cb/list", {{"body", R"(["198.51.100.20","198.51.100.21"])"}}}});
  ASSERT_NO_FATAL_FAILURE(Connect("acme"));
  const std::string pop_routes_before = LastConnectValues().pop_routes;
  const std::string list = "198.51.100.20,198.51.100.21";
  auto callbacks = [this] {
    std::vector<RecordedRequest> out = RequestsTo(kCallbackPath);
    for (RecordedRequest& r : RequestsTo("/cb/list")) out.push_back(std::move(r));
    return out;
  };

  HeartbeatLoop loop = PrepareHeartbeat(0, &sink_);
  for (const auto& c : cases) {
    routes_.ClearCalls();
    routes_.SetResult(c.add_result);
    const size_t callbacks_before = callbacks().size();
    std::optional<uint32_t> end;
    EXPECT_EQ(Step(loop, &end), Posts{}) << c.name;
    EXPECT_EQ(end, std::nullopt) << c.name;

    const auto all = callbacks();
    std::vector<RecordedRequest> made(all.begin() + callbacks_before, all.end());
    ASSERT_EQ(made.size(), (c.fetched ? 1u : 0u) + (c.acknowledged ? 1u : 0u)) << c.name;
    if (c.fetched) {
      // The fetch goes to the URL as given, the acknowledgement to it without its query.
      const std::string url = c.url.substr(c.url.find("}") + 1);
      EXPECT_EQ(made[0].path + (made[0].query.empty() ? "" : "?" + made[0].query), url);
      EXPECT_EQ(made[0].method, "POST");
      EXPECT_EQ(made[0].body, "");
      EXPECT_EQ(made[0].Header("X-FH-AUTH-HEADER"), token_);
      EXPECT_EQ(made[0].Header("type"), "windows");
      const auto calls = routes_.Calls();
      ASSERT_EQ(calls.size(), 2u) << c.name;
      EXPECT_EQ(calls[0].method, "DeleteHostRoutes");
      EXPECT_EQ(calls[0].addresses, list);
      EXPECT_EQ(calls[1].method, "AddHostRoutes");
      EXPECT_EQ(calls[1].addresses, list);
      EXPECT_EQ(calls[1].adapter, kBrandAdapter);
    } else {
      EXPECT_TRUE(routes_.Calls().empty()) << c.name;
    }
    if (c.acknowledged) {
      EXPECT_EQ(made[1].path, made[0].path) << c.name;
      EXPECT_EQ(made[1].query, "") << c.name;
      EXPECT_EQ(made[1].Header("X-FH-AUTH-HEADER"), token_);
    }
  }
  routes_.SetResult(0);
  EXPECT_TRUE(other.Requests().empty());
  for (const auto& r : RequestsTo(kCallbackPath)) EXPECT_EQ(r.violation, "");
  EXPECT_TRUE(LogHas("Reported the bypass addresses to the orchestrator"));
  // Remembered for logout and added to the connect's pop routes.
  EXPECT_TRUE(ListContains(HostRoutesToDelete(), "198.51.100.20"));
  EXPECT_TRUE(ListContains(HostRoutesToDelete(), "198.51.100.21"));
  EXPECT_FALSE(ListContains(HostRoutesToDelete(), "not-an-ip"));
  const std::string pop_routes = LastConnectValues().pop_routes;
  EXPECT_EQ(pop_routes.rfind(list), pop_routes.size() - list.size());
  EXPECT_GT(pop_routes.size(), pop_routes_before.size());
}

TEST(CallbackUrlTest, AcknowledgementUrlAndOrchestratorCheck) {
  testing::IsolatedFoundation world;
  EXPECT_EQ(CallbackAckUrl("https://o.example/api/pop?id=7&x=1"), "https://o.example/api/pop");
  EXPECT_EQ(CallbackAckUrl("https://o.example/api/pop"), "https://o.example/api/pop");

  SetSettingString("AuthUrl", "https://Orch.example:8443/api/mobile/v2/auth");
  const struct {
    const char* url;
    bool expected;
  } cases[] = {
      {"https://orch.example:8443/api/mobile/v2/pop/ips?id=1", true},
      {"https://orch.example/api/mobile/v2/pop/ips", false},      // another port
      {"http://orch.example:8443/api/mobile/v2/pop/ips", false},  // in clear
      {"https://orch.example:8443@evil.example/pop", false},      // user part
      {"https://evil.example/?https://orch.example:8443/", false},
      {"/api/mobile/v2/pop/ips", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOrchestratorUrl(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace veltrano
