// Whole sessions through the engine interface against zorvik-sim and the simulated dispatch
// process: what the monitor does when the statistics loop ends - a lost tunnel reconnects, an
// orchestrator-ordered reconnect reconnects with its reason, a kick-off or a rejected token ends
// the session without reconnecting - and a Disconnect that arrives during a reconnect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "EngineSession.h"
#include "OrchestratorPaths.h"
#include "api/EngineApi.h"
#include "engine/EngineState.h"
#include "engine/TunnelStart.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using testing::kConnectPath;
using testing::kDisconnectPath;
using testing::kHeartbeatPath;

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineSession;

// The heartbeat answers of tenant 10086, counted per connect.
std::function<void(json&)> HeartbeatScript(json script) {
  return [script](json& scenario) {
    scenario["heartbeat"]["10086"] = {{"script", script}, {"perConnect", true}};
  };
}

class SessionTest : public ::testing::Test {
 protected:
  void StartConnected(const std::function<void(json&)>& edit = nullptr) {
    ASSERT_TRUE(session_.Start(edit));
    std::string message;
    ASSERT_EQ(Connect(&message), 0u) << message;
    ASSERT_EQ(GetConnectionStep(), 1);
  }

  bool TunnelEventPosted(uint64_t code) {
    for (const auto& e : session_.sink().Entries())
      if (e.message.id == kWmTunnelEvent && e.message.wparam == code) return true;
    return false;
  }

  size_t Connects() { return session_.RequestsTo(kConnectPath).size(); }

  // "mobileActionLogType" of every disconnect notification so far.
  std::vector<int> DisconnectTypes() {
    std::vector<int> types;
    for (const auto& r : session_.RequestsTo(kDisconnectPath))
      types.push_back(json::parse(r.body).value("mobileActionLogType", -1));
    return types;
  }

  EngineSession session_;
};

TEST_F(SessionTest, ALostTunnelIsReconnectedByTheMonitor) {
  StartConnected();
  // The dispatch refuses every command: the second failed counter read loses the tunnel.
  ASSERT_EQ(session_.dispatch().Control("fail"), 0);
  ASSERT_TRUE(EngineSession::WaitUntil([&] { return TunnelEventPosted(kTunnelLost); }, 15s));
  ASSERT_EQ(session_.dispatch().Control("answer"), 0);
  ASSERT_TRUE(EngineSession::WaitUntil(
      [&] { return Connects() >= 2 && GetConnectionStep() == 1 && !Engine().reconnecting; }, 20s));
  // The old tunnel was torn down with the orchestrator told (reason 5: type 3).
  EXPECT_EQ(DisconnectTypes(), std::vector<int>{3});
  int64_t sent = 0, received = 0;
  EXPECT_TRUE(EngineSession::WaitUntil([&] { return CheckStatus(&sent, &received) == 1; }, 5s));
}

TEST_F(SessionTest, TheAgentsDisconnectionEventLosesTheTunnel) {
  StartConnected();
  Engine().disconnection_event.Set();
  ASSERT_TRUE(EngineSession::WaitUntil([&] { return TunnelEventPosted(kTunnelLost); }, 5s));
  ASSERT_TRUE(EngineSession::WaitUntil(
      [&] { return Connects() >= 2 && GetConnectionStep() == 1 && !Engine().reconnecting; }, 20s));
}

TEST_F(SessionTest, ADroppedDialerConnectionIsReconnected) {
  platform::StandinDialerScenario dialer;
  dialer.drop_after_ms = 1500;
  session_.dialer().SetScenario(dialer);
  StartConnected([](json& scenario) {
    scenario["connect"]["10086"] = {{"mode", "VCPE"}, {"answer", {{"heartbeatInterval", 1}}}};
  });
  EXPECT_EQ(Engine().connection_mode.load(), static_cast<uint32_t>(ConnectionMode::Vcpe));
  ASSERT_TRUE(EngineSession::WaitUntil([&] { return TunnelEventPosted(kTunnelLost); }, 10s));
  ASSERT_TRUE(EngineSession::WaitUntil(
      [&] { return Connects() >= 2 && GetConnectionStep() == 1 && !Engine().reconnecting; }, 20s));
  EXPECT_EQ(DisconnectTypes(), std::vector<int>{3});
}

TEST_F(SessionTest, AKickOffEndsTheSessionWithoutReconnecting) {
  StartConnected(HeartbeatScript(json::array(
      {{{"at", 2},
        {"actions", json::array({{{"action", 1}, {"reason_en", "Removed by the admin"}}})}}})));
  ASSERT_TRUE(EngineSession::WaitUntil([&] { return GetConnectionStep() == 0; }, 15s));
  EXPECT_TRUE(TunnelEventPosted(kTunnelKickOff));
  EXPECT_FALSE(TunnelEventPosted(kTunnelLost));
  // Torn down with the orchestrator told (reason 7: type 2), never connected again.
  EXPECT_EQ(DisconnectTypes(), std::vector<int>{2});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Connects(), 1u);
  EXPECT_EQ(GetSettingString("AuthToken"), "");
  std::string message;
  EXPECT_EQ(Connect(&message), kResultTokenMissing);
}

TEST_F(SessionTest, ARejectedHeartbeatEndsTheSession) {
  StartConnected(HeartbeatScript(json::array(
      {{{"at", 2},
        {"status", 401},
        {"body", {{"code", 401}, {"message", "Token expired"}, {"invalidReasonCode", 1}}}}})));
  ASSERT_TRUE(EngineSession::WaitUntil([&] { return GetConnectionStep() == 0; }, 15s));
  EXPECT_TRUE(TunnelEventPosted(kResultUnauthorized1));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Connects(), 1u);
}

TEST_F(SessionTest, AnOrderedReconnectConnectsAgainWithItsReason) {
  StartConnected(HeartbeatScript(json::array(
      {{{"at", 2}, {"actions", json::array({{{"action", 4}, {"reason_en", "Maintenance"}}})}}})));
  ASSERT_TRUE(EngineSession::WaitUntil(
      [&] { return Connects() >= 2 && GetConnectionStep() == 1 && !Engine().reconnecting; }, 20s));
  EXPECT_TRUE(TunnelEventPosted(kTunnelReconnectOrdered));
  // The orchestrator sees an ordered reconnect both at the disconnect and at the connect.
  EXPECT_EQ(DisconnectTypes(), std::vector<int>{2});
  auto connects = session_.RequestsTo(kConnectPath);
  EXPECT_EQ(json::parse(connects[1].body).value("mobileActionLogType", -1), 2);
  EXPECT_GE(session_.RequestsTo(kHeartbeatPath).size(), 2u);
}

// Disconnect sets the loop-stop event while the loop waits for a heartbeat whose answer then
// ends the loop for another cause (an ordered reconnect): the event is never consumed. The next
// session's loop must still run, not end at its first wait and leave the tunnel unwatched.
TEST_F(SessionTest, AStopLeftOverFromTheLastSessionDoesNotEndTheNextLoop) {
  StartConnected([](json& scenario) {
    scenario["heartbeat"]["10086"] = {
        {"script", json::array({{{"at", 1}, {"actions", json::array({{{"action", 4}}})}}})}};
    scenario["faults"][kHeartbeatPath] = {{"delay_ms", 2500}, {"times", 1}};
  });
  const int64_t connected_at = CurrentTimeMillis();
  ASSERT_TRUE(EngineSession::WaitUntil(
      [&] { return Engine().last_heartbeat_ms.load() >= connected_at; }, 10s));
  std::string message;
  ASSERT_EQ(Disconnect(&message), 0u) << message;  // while the first heartbeat is answered
  ASSERT_TRUE(TunnelEventPosted(kTunnelReconnectOrdered));
  ASSERT_EQ(session_.RequestsTo(kHeartbeatPath).size(), 1u);

  ASSERT_EQ(Connect(&message), 0u) << message;
  ASSERT_TRUE(EngineSession::WaitUntil(
      [&] { return session_.RequestsTo(kHeartbeatPath).size() >= 4; }, 15s));
  auto stats = Engine().StatisticsThread();
  ASSERT_NE(stats, nullptr);
  EXPECT_TRUE(stats->IsRunning());
  EXPECT_EQ(GetConnectionStep(), 1);
  EXPECT_EQ(Disconnect(&message), 0u) << message;
}

TEST_F(SessionTest, DisconnectDuringAReconnectStopsIt) {
  StartConnected();
  // Reconnect attempts now hang in the agent wait until it runs out.
  SetAgentWaits(2s, 2s);
  auto config = session_.helper().config();
  config.agent = platform::AgentReaction::None;
  session_.helper().SetConfig(config);
  Engine().disconnection_event.Set();
  ASSERT_TRUE(EngineSession::WaitUntil([&] { return Engine().reconnecting.load(); }, 10s));

  std::string message;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Disconnect(&message), 0u) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_FALSE(Engine().reconnecting);
  const size_t connects = Connects();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Connects(), connects);  // no attempt after the disconnect
  EXPECT_EQ(GetConnectionStep(), 0);
}

}  // namespace
}  // namespace veltrano
