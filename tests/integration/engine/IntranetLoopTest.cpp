// The intranet loop against zorvik-sim after a real sign-in and intranet "/connect": heartbeat
// actions, the failure time-out and the address watch. Each pass moves the manual clock by the
// loop's real cadence (2 s), so the loop runs its minutes in milliseconds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ClientSim.h"
#include "FakeNetworkEvents.h"
#include "FakeSystemFacts.h"
#include "ManualClock.h"
#include "OrchestratorPaths.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SessionSteps.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "api/EngineApi.h"
#include "engine/ConnectWorker.h"
#include "engine/EngineState.h"
#include "engine/IntranetLoop.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/EngineMessages.h"

namespace veltrano {
namespace {

using testing::AcceptStart;
using testing::Action;

using testing::kHeartbeatPath;

using nlohmann::json;
using std::chrono::milliseconds;
using testing::Posts;

constexpr milliseconds kPass{2000};
constexpr int32_t kRecordedIndex = 7;  // the route stand-in's index of "ZORVIK" at connect

class IntranetLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_.AddAddress("10.8.0.5", 24, kRecordedIndex, "ZORVIK");
    platform::Platform p;
    p.system_facts = &facts_;
    p.route_helper = &routes_;
    p.tunnel_helper = &helper_;
    p.windows_facts = &windows_;
    p.clock = &clock_;
    p.network_events = &network_;
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    SetTunnelStartForTesting(&AcceptStart);
    IntranetLoopTiming timing;
    timing.first_wait = kPass;
    timing.stop_wait = milliseconds(1);
    timing.address_wait = milliseconds(1);
    timing.each_pass = [this] {
      ++passes_;
      clock_.Advance(kPass);
      if (on_pass_) on_pass_(passes_);
    };
    saved_timing_ = SetIntranetLoopTiming(std::move(timing));
    Engine().last_heartbeat_ms = 0;
    Engine().loop_stop_event.Reset();
  }
  void TearDown() override {
    if (!token_.empty()) EXPECT_EQ(world_.LogText().find(token_), std::string::npos);
    SetIntranetLoopTiming(std::move(saved_timing_));
    SetTunnelStartForTesting(nullptr);
    Engine().last_heartbeat_ms = 0;
    Engine().loop_stop_event.Reset();
    Engine().loop_end_cause = kLoopStopped;
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    scope_.reset();
  }

  // Signs alice in at "acme", which connects in intranet mode.
  void Connect(const json& heartbeat, const json& faults = json::object()) {
    ASSERT_TRUE(
        testing::StartSimForClient(sim_, scratch_.File("scenario.json"), [&](json& scenario) {
          scenario["connect"]["10086"] = {{"mode", "intranet"}};
          if (!heartbeat.is_null()) scenario["heartbeat"]["10086"] = heartbeat;
          if (!faults.empty()) scenario["faults"] = faults;
        }));
    std::string message;
    ASSERT_EQ(ValidateUser("acme", "alice", "Alice#2024", &message), 0u) << message;
    token_ = GetSettingString("AuthToken");
    ConnectRequest request;
    request.mode = &mode_;
    ASSERT_EQ(RunConnectSequence(request, nullptr), 0u) << request.message;
    ASSERT_EQ(mode_.load(), static_cast<uint32_t>(ConnectionMode::Intranet));
    ASSERT_EQ(LastConnectValues().internal_ip, "10.8.0.5");
  }

  // Runs the loop to its end (the test's pass hook stops it when it must); the tunnel events it
  // posted.
  Posts Run(uint32_t* result) {
    passes_ = 0;
    const size_t before = sink_.Entries().size();
    *result = IntranetLoop(&sink_);
    Posts posts;
    const auto entries = sink_.Entries();
    for (size_t i = before; i < entries.size(); ++i) {
      if (entries[i].message.id == kWmTunnelEvent)
        posts.emplace_back(entries[i].message.wparam, entries[i].message.lparam);
    }
    return posts;
  }

  // Stops the loop at the start of pass `pass`.
  static void StopAt(int pass, int current) {
    if (current == pass) Engine().loop_stop_event.Set();
  }

  size_t Heartbeats() const {
    size_t n = 0;
    for (const auto& r : sim_.Requests()) n += r.path == kHeartbeatPath;
    return n;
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
  testing::FakeNetworkEvents network_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  testing::TempDir scratch_;
  testing::SimProcess sim_;
  testing::RecordingSink sink_;
  IntranetLoopTiming saved_timing_;
  std::function<void(int)> on_pass_;
  int passes_ = 0;
  std::atomic<uint32_t> mode_{0};
  std::string token_;
};

struct IntranetActionCase {
  const char* name;
  json step;  // script step without "at"
  Posts posts;
  uint32_t result;
  int32_t cause;
};

TEST_F(IntranetLoopTest, ActionsOfTheIntranetHeartbeat) {
  const IntranetActionCase cases[] = {
      {"left the company network, with a text",
       {{"actions", {Action(1)}},
        {"answer",
         {{"subnetIpChange", true},
          {"mobileDetectFailedEn", "Outside the office network"},
          {"mobileDetectFailed", "不在办公网络"}}}},
       {{kTunnelReconnectOrdered, 0}},
       0,
       kLoopReconnectOrdered},
      {"left the company network, no text",
       {{"actions", {Action(1)}}, {"answer", {{"subnetIpChange", true}}}},
       {{kTunnelReconnectOrdered, 1}},
       0,
       kLoopReconnectOrdered},
      {"kick-off",
       {{"actions", {Action(1, {{"reason_en", "Removed by the admin"}})}},
        {"answer", {{"subnetIpChange", false}}}},
       {{kTunnelKickOff, 0}},
       2,
       kLoopKickedOff},
      {"reconnect",
       {{"actions", {Action(4)}}},
       {{kTunnelReconnectOrdered, 1}},
       0,
       kLoopReconnectOrdered},
      {"fetch, switch and cancel are ignored",
       {{"actions",
         {Action(2, {{"callbackUrl", "{self}/api/mobile/v2/pop/ips?id=1"}}),
          Action(3, {{"timestamp", 1}}), Action(5, {{"timestamp", 2}})}}},
       {},
       0,
       kLoopStopped},
  };
  json script = json::array();
  int at = 1;
  for (const auto& c : cases) {
    json step = c.step;
    step["at"] = at++;
    script.push_back(step);
  }
  ASSERT_NO_FATAL_FAILURE(Connect({{"script", script}}));
  on_pass_ = [](int pass) { StopAt(3, pass); };

  for (const auto& c : cases) {
    Engine().last_heartbeat_ms = 0;
    Engine().loop_end_cause = -1;
    uint32_t result = 99;
    EXPECT_EQ(Run(&result), c.posts) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(Engine().loop_end_cause.load(), c.cause) << c.name;
  }
  EXPECT_TRUE(LogHas("[WARN] Outside the office network"));
  EXPECT_TRUE(LogHas("[ERROR] Removed by the admin"));
  for (const auto& r : sim_.Requests()) {
    EXPECT_EQ(r.violation, "") << r.path;
    if (r.path == kHeartbeatPath) {
      EXPECT_EQ(r.body, "{\"intranetMode\":true}");
      EXPECT_EQ(r.Header("X-FH-AUTH-HEADER"), token_);
    }
    EXPECT_NE(r.path, "/api/mobile/v2/pop/ips");
  }
  EXPECT_EQ(Heartbeats(), std::size(cases));
}

// Heartbeats every 12 s (the interval of 10 s is over at the sixth 2-second pass), the first at
// pass 1. With "HeartbeatTimeout" 30000 the loop tolerates failures for 40 s; the server's -1
// (stored as 0xFFFFFFFF) is a negative time-out, so also 40 s, not an hour.
TEST_F(IntranetLoopTest, GivesUpAfterTheFailureTimeout) {
  ASSERT_NO_FATAL_FAILURE(Connect(nullptr, {{kHeartbeatPath, {{"close", true}}}}));
  on_pass_ = [](int pass) { StopAt(100, pass); };  // a wrong time-out ends here instead
  for (uint32_t timeout : {30000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(timeout);
    SetSettingInt("HeartbeatTimeout", timeout);
    Engine().last_heartbeat_ms = 0;
    const size_t before = Heartbeats();
    uint32_t result = 99;
    EXPECT_EQ(Run(&result), (Posts{{kTunnelLost, 0}}));
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(Engine().loop_end_cause.load(), kLoopTunnelLost);
    // Failures at 0, 12, 24, 36 s are tolerated; the one at 48 s ends the loop.
    EXPECT_EQ(Heartbeats() - before, 5u);
    EXPECT_EQ(passes_, 25);
  }
  EXPECT_TRUE(LogHas("heartBeatFailedTimes 5 timeoutInterval 40000 current 48000"));
  EXPECT_TRUE(LogHas("[ERROR] Heartbeats failed for too long"));
}

TEST_F(IntranetLoopTest, SuccessfulHeartbeatStartsTheFailureCountAgain) {
  ASSERT_NO_FATAL_FAILURE(Connect(nullptr, {{kHeartbeatPath, {{"close", true}, {"times", 3}}}}));
  SetSettingInt("HeartbeatTimeout", 30000);
  // Three failures (0, 12, 24 s), a success at 36 s, then the orchestrator goes away.
  on_pass_ = [this](int pass) {
    if (pass == 20) sim_.Stop();
  };
  uint32_t result = 99;
  EXPECT_EQ(Run(&result), (Posts{{kTunnelLost, 0}}));
  EXPECT_EQ(result, 2u);
  // The new run starts at the heartbeat of pass 25 and ends 48 s later.
  EXPECT_EQ(passes_, 49);
  EXPECT_TRUE(LogHas("heartBeatFailedTimes 5 timeoutInterval 40000 current 48000"));
}

struct AddressCase {
  const char* name;
  bool by_recheck;  // the connectivity reaction asks instead of the notification firing
  bool changed;     // the helper reports another index for "ZORVIK" from pass 3 on
  int revert_pass;  // the index is back at this pass; 0: never
  Posts posts;
  uint32_t result;
  int end_pass;
};

TEST_F(IntranetLoopTest, AddressChangeThatPersistsLosesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(Connect(nullptr));
  SetSettingString("HeartbeatUrl", "");  // the address watch alone
  const AddressCase cases[] = {
      // Seen at pass 3; checked again once more than 15 s passed: pass 11 (16 s).
      {"notification, persists",
       false,
       true,
       0,
       {{kTunnelAdapterChanged, 0}, {kTunnelLost, 0}},
       2,
       11},
      {"re-check, persists", true, true, 0, {{kTunnelAdapterChanged, 0}, {kTunnelLost, 0}}, 2, 11},
      {"notification, back before 15 s", false, true, 6, {{kTunnelAdapterChanged, 0}}, 0, 20},
      {"re-check without a change", true, false, 0, {}, 0, 20},
  };
  for (const auto& c : cases) {
    routes_.SetInterfaceIndex(kRecordedIndex);
    on_pass_ = [&](int pass) {
      if (pass == 3) {
        if (c.changed) routes_.SetInterfaceIndex(kRecordedIndex + 2);
        if (c.by_recheck) {
          RequestIntranetAddressRecheck();
        } else {
          network_.FireAddressChange();
        }
      }
      if (pass == c.revert_pass) routes_.SetInterfaceIndex(kRecordedIndex);
      StopAt(20, pass);
    };
    uint32_t result = 99;
    EXPECT_EQ(Run(&result), c.posts) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(passes_, c.end_pass) << c.name;
    EXPECT_EQ(Engine().loop_end_cause.load(), c.result == 2 ? kLoopTunnelLost : kLoopStopped)
        << c.name;
  }
  routes_.SetInterfaceIndex(kRecordedIndex);
  EXPECT_TRUE(LogHas("[INFO] The address of the virtual adapter changed"));
  EXPECT_EQ(Heartbeats(), 0u);
}

}  // namespace
}  // namespace veltrano
