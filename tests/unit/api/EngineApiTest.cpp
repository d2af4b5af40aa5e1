#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "ManualClock.h"
#include "ScopedPlatform.h"
#include "api/EngineApi.h"
#include "auth/ErrorResourceLoader.h"
#include "engine/EngineState.h"
#include "foundation/SettingsStore.h"
#include "session/ResponseErrors.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using testing::IsolatedFoundation;

// Polls `done` for up to 10 s.
template <class Pred>
bool WaitUntil(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// The workers behind the engine interface, as the connect sequence will register them: a
// tunnel that comes up with a scripted result, a statistics loop that can lose it, and a
// teardown that records what it was asked to do.
class FakeTunnel {
 public:
  std::vector<uint32_t> connect_results{0};  // one per attempt; the last one repeats
  uint32_t stop_exit_code = 0;               // the statistics loop's exit code when told to stop
  std::function<void()> during_connect;      // runs inside the connect worker
  std::function<void()> during_disconnect;   // runs inside the disconnect worker

  EngineHooks Hooks() {
    EngineHooks hooks;
    hooks.connect = [this](ConnectRequest& request) {
      {
        std::lock_guard lock(mutex_);
        reasons_.push_back(request.reason);
      }
      int n = connects_++;
      step_seen_in_connect_ = GetConnectionStep();
      if (during_connect) during_connect();
      request.result = connect_results[std::min<size_t>(n, connect_results.size() - 1)];
      if (request.result != 0) request.message = "tunnel refused";
      *request.mode = static_cast<uint32_t>(ConnectionMode::Intranet);
      return request.result;
    };
    hooks.disconnect = [this](DisconnectRequest& request) {
      {
        std::lock_guard lock(mutex_);
        disconnects_.push_back(request);
      }
      if (during_disconnect) during_disconnect();
      if (request.statistics_thread) request.statistics_thread->WaitFor(kStatisticsJoinBound);
    };
    hooks.statistics = [this](std::atomic<uint32_t>*) -> uint32_t {
      ++statistics_runs_;
      while (true) {
        if (Engine().loop_stop_event.Wait(10ms)) return stop_exit_code;
        if (lose_tunnel_.Wait(10ms)) return 2;
      }
    };
    hooks.flush_dns = [this] { ++dns_flushes_; };
    return hooks;
  }

  void LoseTunnel() { lose_tunnel_.Set(); }
  int connects() const { return connects_; }
  int statistics_runs() const { return statistics_runs_; }
  int dns_flushes() const { return dns_flushes_; }
  int32_t step_seen_in_connect() const { return step_seen_in_connect_; }
  std::vector<DisconnectRequest> disconnects() {
    std::lock_guard lock(mutex_);
    return disconnects_;
  }
  // The reason of every connect request, in order.
  std::vector<int32_t> reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  std::atomic<int> connects_{0};
  std::atomic<int> statistics_runs_{0};
  std::atomic<int> dns_flushes_{0};
  std::atomic<int32_t> step_seen_in_connect_{-1};
  EngineEvent lose_tunnel_{EngineEvent::Kind::AutoReset};
  std::mutex mutex_;
  std::vector<DisconnectRequest> disconnects_;
  std::vector<int32_t> reasons_;
};

class EngineApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_hooks_ = SetEngineHooks({});
    ASSERT_EQ(Init(std::nullopt, std::string("en")), 1);
  }
  void TearDown() override {
    SetEngineHooks({});  // the test's latches are gone
    std::string ignored;
    Disconnect(&ignored);
    Exit();
    EngineState& e = Engine();
    SetConnectionStep(ConnectionStep::Disconnected);
    e.connection_mode = 0;
    e.reconnecting = false;
    e.keep_monitoring = false;
    e.client_specified_mode = false;
    SetEngineHooks(saved_hooks_);
  }

  void UseTunnel() { SetEngineHooks(tunnel_.Hooks()); }
  void StoreToken() { ASSERT_TRUE(SetSettingString("AuthToken", "session-token")); }

  IsolatedFoundation world_;
  EngineHooks saved_hooks_;
  // Outlives TearDown: engine threads may still run its hooks until Exit has joined them.
  FakeTunnel tunnel_;
};

TEST_F(EngineApiTest, ValidateUserChecksItsArgumentsInOrderBeforeAnyRequest) {
  const std::string name30(30, 'u'), name31(31, 'u');
  std::string emoji30;  // 30 characters, 60 UTF-16 units, 120 bytes
  for (int i = 0; i < 30; ++i) emoji30 += "\xF0\x9F\x98\x80";
  struct Case {
    std::string customer, user, password, message;
  } cases[] = {
      {"", "", "", kMsgInvalidCustomerId},  // customer ID first
      {"", name31, "x", kMsgInvalidCustomerId},
      {"acme", "", "Alice#2024", kMsgInvalidUsername},
      {"acme", name31, "abc", kMsgInvalidUsername},  // user name before password
      {"acme", name30, "12345", kMsgInvalidPassword},
      {"acme", "alice", std::string(17, 'p'), kMsgInvalidPassword},
      {"acme", emoji30, "12345", kMsgInvalidPassword},  // characters, not bytes, are counted
      {"acme", "alice", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", kMsgInvalidPassword},
  };
  ASSERT_TRUE(SetSettingString("AuthToken", "kept"));
  ASSERT_TRUE(SetSettingString("Password", "kept"));
  for (const auto& c : cases) {
    std::string message = "stale";
    EXPECT_EQ(ValidateUser(c.customer, c.user, c.password, &message), kResultInvalidParameter)
        << c.user << "/" << c.password;
    EXPECT_EQ(message, c.message) << c.user << "/" << c.password;
  }
  EXPECT_EQ(ValidateUser("acme", "alice", "Alice#2024", nullptr), kResultInvalidParameter);
  // Refused arguments change nothing stored.
  EXPECT_EQ(GetSettingString("AuthToken"), "kept");
  EXPECT_EQ(GetSettingString("Password"), "kept");
}

TEST_F(EngineApiTest, FailedValidationClearsTheStoredTokenAndPassword) {
  // Both discovery servers refuse connections: the worker fails with the transport error.
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  SetSettingPlainString("DiscoveryBackupUrl", "http://127.0.0.1:1");
  ASSERT_TRUE(SetSettingString("AuthToken", "old-token"));
  ASSERT_TRUE(SetSettingString("Password", "******"));
  std::string message;
  uint32_t result = ValidateUser("acme", "alice", "Alice#2024", &message);
  EXPECT_NE(result, 0u);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(GetSettingString("AuthToken"), "");
  EXPECT_EQ(GetSettingString("Password"), "");
}

TEST_F(EngineApiTest, ConnectNeedsATokenAndNeverSucceedsWithoutAWorker) {
  SetEngineHooks({});  // not even the product's, which Init installed
  std::string message;
  EXPECT_EQ(Connect(nullptr), kResultInvalidParameter);
  EXPECT_EQ(Connect(&message), kResultTokenMissing);
  EXPECT_EQ(message, "2011 The token is invalid, please login again");
  EXPECT_EQ(GetConnectionStep(), 0);

  StoreToken();
  EXPECT_EQ(Connect(&message), kResultNotSupported);
  EXPECT_EQ(message, "Connecting is not available in this build");
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_EQ(Engine().StatisticsThread(), nullptr);
  EXPECT_EQ(Engine().MonitorThread(), nullptr);
}

TEST_F(EngineApiTest, GuardsAnswer329AndLeaveTheStateAlone) {
  UseTunnel();
  StoreToken();
  struct Case {
    ConnectionStep step;
    bool reconnecting;
    const char* connect_message;
    uint32_t disconnect_result;
    const char* disconnect_message;
  } cases[] = {
      {ConnectionStep::Connecting, false, "Already connecting", kResultBusy, nullptr},
      {ConnectionStep::Disconnecting, false, "Already connecting", kResultBusy,
       "Already disconnecting"},
      {ConnectionStep::Connected, false, "Already connected", 0, nullptr},
      {ConnectionStep::Disconnected, true, "Already reconnecting", 0, "Already disconnected"},
  };
  for (const auto& c : cases) {
    SetConnectionStep(c.step);
    Engine().reconnecting = c.reconnecting;
    std::string message;
    EXPECT_EQ(Connect(&message), kResultBusy);
    EXPECT_EQ(message, c.connect_message);
    EXPECT_EQ(GetConnectionStep(), static_cast<int32_t>(c.step));
    if (c.disconnect_message) {
      EXPECT_EQ(Disconnect(&message), c.disconnect_result);
      EXPECT_EQ(message, c.disconnect_message);
      EXPECT_EQ(GetConnectionStep(), static_cast<int32_t>(c.step));
    }
    Engine().reconnecting = false;
  }
  EXPECT_EQ(tunnel_.connects(), 0);
  EXPECT_TRUE(tunnel_.disconnects().empty());
  EXPECT_EQ(Disconnect(nullptr), kResultInvalidParameter);
}

TEST_F(EngineApiTest, ConnectRunsTheWorkerThenStartsTheThreadsAndDisconnectEndsThem) {
  std::latch worker_entered(1), release_worker(1);
  tunnel_.during_connect = [&] {
    worker_entered.count_down();
    release_worker.wait();
  };
  UseTunnel();
  StoreToken();
  Engine().client_specified_mode = true;

  std::string message = "stale";
  auto connecting = std::async(std::launch::async, [&] { return Connect(&message); });
  worker_entered.wait();
  EXPECT_EQ(GetConnectionStep(), 2);  // seen from another thread while the worker runs
  release_worker.count_down();
  ASSERT_EQ(connecting.get(), 0u) << message;
  EXPECT_EQ(message, "");
  EXPECT_EQ(tunnel_.step_seen_in_connect(), 2);
  EXPECT_EQ(GetConnectionStep(), 1);
  EXPECT_EQ(Engine().connection_mode.load(), static_cast<uint32_t>(ConnectionMode::Intranet));
  EXPECT_FALSE(Engine().client_specified_mode);
  EXPECT_EQ(tunnel_.dns_flushes(), 1);
  EXPECT_TRUE(Engine().keep_monitoring);
  auto stats = Engine().StatisticsThread();
  auto monitor = Engine().MonitorThread();
  ASSERT_TRUE(stats && monitor);
  EXPECT_TRUE(WaitUntil([&] { return tunnel_.statistics_runs() == 1; }));
  EXPECT_TRUE(monitor->IsRunning());

  EXPECT_EQ(Connect(&message), kResultBusy);
  EXPECT_EQ(message, "Already connected");

  EXPECT_EQ(Disconnect(&message), 0u);
  EXPECT_EQ(message, "");
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_FALSE(Engine().keep_monitoring);
  auto disconnects = tunnel_.disconnects();
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].reason, 5);
  EXPECT_TRUE(disconnects[0].notify_orchestrator);
  EXPECT_TRUE(disconnects[0].clear_routes);
  EXPECT_EQ(disconnects[0].mode, static_cast<uint32_t>(ConnectionMode::Intranet));
  EXPECT_EQ(disconnects[0].statistics_thread, stats);
  EXPECT_FALSE(stats->IsRunning());
  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_EQ(Engine().MonitorThread(), nullptr);
  EXPECT_EQ(Engine().StatisticsThread(), nullptr);
  EXPECT_EQ(tunnel_.connects(), 1);  // the stopped loop was not taken for a lost tunnel
}

TEST_F(EngineApiTest, FailedConnectReturnsTheWorkersResultAndStartsNothing) {
  tunnel_.connect_results = {24549};
  UseTunnel();
  StoreToken();
  std::string message;
  EXPECT_EQ(Connect(&message), 24549u);
  EXPECT_EQ(message, "tunnel refused");
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_EQ(Engine().StatisticsThread(), nullptr);
  EXPECT_EQ(Engine().MonitorThread(), nullptr);
  EXPECT_FALSE(Engine().keep_monitoring);
}

TEST_F(EngineApiTest, MonitorReconnectsAfterALostTunnel) {
  UseTunnel();
  StoreToken();
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message;
  auto first_stats = Engine().StatisticsThread();
  tunnel_.LoseTunnel();
  ASSERT_TRUE(WaitUntil([&] { return tunnel_.statistics_runs() == 2 && !Engine().reconnecting; }));
  EXPECT_EQ(tunnel_.connects(), 2);
  EXPECT_EQ(GetConnectionStep(), 1);
  auto second_stats = Engine().StatisticsThread();
  ASSERT_NE(second_stats, nullptr);
  EXPECT_NE(second_stats, first_stats);
  auto disconnects = tunnel_.disconnects();
  ASSERT_EQ(disconnects.size(), 1u);  // the old tunnel was torn down first
  EXPECT_EQ(disconnects[0].reason, 5);
  EXPECT_EQ(tunnel_.dns_flushes(), 2);

  EXPECT_EQ(Disconnect(&message), 0u);
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_FALSE(second_stats->IsRunning());
  EXPECT_EQ(Engine().MonitorThread(), nullptr);
}

TEST_F(EngineApiTest, ReconnectStopsOnAResultThatCannotRecover) {
  tunnel_.connect_results = {0, kResultUnauthorized1};
  UseTunnel();
  StoreToken();
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message;
  auto monitor = Engine().MonitorThread();
  tunnel_.LoseTunnel();
  ASSERT_TRUE(WaitUntil([&] { return !monitor->IsRunning(); }));
  EXPECT_EQ(tunnel_.connects(), 2);
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_FALSE(Engine().reconnecting);
  EXPECT_EQ(Disconnect(&message), 0u);
  EXPECT_EQ(message, "Already disconnected");
}

TEST_F(EngineApiTest, NoReconnectAfterDisconnectEvenWhenTheLoopEndsWithTunnelLost) {
  tunnel_.stop_exit_code = 2;
  UseTunnel();
  StoreToken();
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message;
  auto monitor = Engine().MonitorThread();
  EXPECT_EQ(Disconnect(&message), 0u);
  EXPECT_FALSE(monitor->IsRunning());
  std::this_thread::sleep_for(300ms);  // room for a wrong reconnect to show
  EXPECT_EQ(tunnel_.connects(), 1);
  EXPECT_EQ(GetConnectionStep(), 0);
}

// An ordered reconnect or a mode switch tells the orchestrator so with its first attempt only;
// the attempts after a failure are fresh requests of reason 0.
TEST_F(EngineApiTest, RetriesAfterAFailedAttemptAreFreshRequests) {
  testing::ManualClock clock;  // the back-off between attempts costs nothing
  platform::Platform p;
  p.clock = &clock;
  testing::ScopedPlatform scope(p);
  tunnel_.connect_results = {24549, 24549, 0, 24549, 0};
  UseTunnel();
  StoreToken();
  Engine().keep_monitoring = true;

  SetConnectionStep(ConnectionStep::Connected);
  ReconnectRoutine(6, kReconnectOrdered);
  ASSERT_EQ(GetConnectionStep(), 1);
  // The mode switch, once the first session's loop has ended.
  auto stats = Engine().StatisticsThread();
  ASSERT_NE(stats, nullptr);
  tunnel_.LoseTunnel();
  ASSERT_TRUE(stats->WaitFor(10s));
  ReconnectRoutine(8, kReconnectSwitchMode);
  ASSERT_EQ(GetConnectionStep(), 1);

  EXPECT_EQ(tunnel_.reasons(), (std::vector<int32_t>{1, 0, 0, 2, 0}));
  std::vector<int32_t> teardowns;
  for (const auto& d : tunnel_.disconnects()) teardowns.push_back(d.reason);
  EXPECT_EQ(teardowns, (std::vector<int32_t>{6, 8}));
  EXPECT_FALSE(clock.Sleeps().empty());  // the failed attempts backed off
}

// A tunnel loss makes the monitor start the reconnect routine just as Disconnect takes the
// lock. Disconnect joins the monitor while holding the lock; it must not wait forever.
TEST_F(EngineApiTest, DisconnectDoesNotHangOnAMonitorWaitingForTheLock) {
  std::latch disconnect_holds_lock(1);
  std::atomic<bool> monitor_waiting{false};
  tunnel_.during_disconnect = [&] {
    disconnect_holds_lock.count_down();
    WaitUntil([&] { return monitor_waiting.load(); });
    std::this_thread::sleep_for(300ms);  // the monitor is now inside its wait for the lock
  };
  UseTunnel();
  StoreToken();
  SetConnectionStep(ConnectionStep::Connected);
  Engine().keep_monitoring = true;
  uint32_t error = 0;
  // The monitor already saw the loop end with "tunnel lost" and heads for the reconnect.
  auto monitor = EngineThread::Create(
      [&] {
        disconnect_holds_lock.wait();
        monitor_waiting = true;
        ReconnectRoutine();
        return 0u;
      },
      &error);
  ASSERT_NE(monitor, nullptr);
  Engine().SetMonitorThread(monitor);
  monitor->Resume();

  std::string message;
  auto disconnecting = std::async(std::launch::async, [&] { return Disconnect(&message); });
  ASSERT_EQ(disconnecting.wait_for(10s), std::future_status::ready) << "Disconnect hangs";
  EXPECT_EQ(disconnecting.get(), 0u);
  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_EQ(Engine().MonitorThread(), nullptr);
  EXPECT_EQ(tunnel_.connects(), 0);  // the monitor gave up instead of reconnecting
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_FALSE(Engine().reconnecting);
}

TEST_F(EngineApiTest, ExitStopsTheThreadsBeforeItLetsGo) {
  EngineHooks hooks = tunnel_.Hooks();
  hooks.statistics = nullptr;  // the plain loop that only waits for loop-stop
  SetEngineHooks(hooks);
  StoreToken();
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message;
  auto stats = Engine().StatisticsThread();
  auto monitor = Engine().MonitorThread();
  ASSERT_TRUE(stats && monitor);

  Exit();
  EXPECT_FALSE(stats->IsRunning());
  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_EQ(Engine().StatisticsThread(), nullptr);
  EXPECT_EQ(Engine().MonitorThread(), nullptr);
  EXPECT_FALSE(Engine().initialised);
  EXPECT_EQ(Connect(&message), kResultNotReady);
  EXPECT_EQ(message, "The engine is not initialised; call Init first");
  EXPECT_EQ(Init(std::nullopt, std::nullopt), 1);
  EXPECT_EQ(Init(std::nullopt, std::nullopt), 1);  // already initialised
}

// A host that connects with a stored token never runs the sign-in step that loads the error
// texts: Init loads the cache, and an answer naming a newer version refreshes it from there.
TEST_F(EngineApiTest, InitLoadsTheCachedErrorTextsAndTheirRefresh) {
  Exit();
  ResetErrorResourcesForTesting();
  const char* saved_locale = getenv("LC_ALL");
  const std::string saved = saved_locale ? saved_locale : "";
  setenv("LC_ALL", "en_US.UTF-8", 1);  // region "US", language 1033, as the cache was written
  ASSERT_TRUE(SetSettingBinaryString(
      "OrchErroResBinary",
      R"({"error_Code":3001,"en":"Client too old","cn":"客户端太旧","clientVersionLow":true})"));
  ASSERT_TRUE(SetSettingString("OrchErroResVersion", "7"));
  ASSERT_TRUE(SetSettingString("GeoId", "US"));
  ASSERT_TRUE(SetSettingInt("LangId", 1033));

  ASSERT_EQ(Init(std::nullopt, std::string("en")), 1);
  EXPECT_EQ(ResponseErrorText(R"({"code":3001,"message":"raw text"})"), "3001 Client too old");
  EXPECT_TRUE(IsVersionTooLowCode(R"({"code":3001})"));
  // A newer version is fetched from the URL the answer names (nothing listens there).
  ResponseErrorText(
      R"({"code":3001,"errorResourceVersion":"8","errorResourceDownloadUrl":"http://127.0.0.1:1/r"})");
  EXPECT_NE(world_.LogText().find("url: http://127.0.0.1:1/r"), std::string::npos);

  if (saved_locale) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  ResetErrorResourcesForTesting();
}

TEST_F(EngineApiTest, CheckStatusZeroesItsOutputsAndAsksTheCountersSource) {
  int64_t sent = 7, received = 7;
  EXPECT_EQ(CheckStatus(&sent, &received), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);

  bool readable = true;
  EngineHooks hooks;
  hooks.counters = [&](int64_t& s, int64_t& r) {
    s = 5'000'000'000;  // beyond 32 bits
    r = 42;
    return readable;
  };
  SetEngineHooks(hooks);
  EXPECT_EQ(CheckStatus(&sent, &received), 1);
  EXPECT_EQ(sent, 5'000'000'000);
  EXPECT_EQ(received, 42);
  readable = false;
  EXPECT_EQ(CheckStatus(&sent, &received), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(CheckStatus(nullptr, &received), 0);
}

TEST(EngineEvent, AutoResetWakesOneWaitManualResetStaysSet) {
  EngineEvent automatic(EngineEvent::Kind::AutoReset);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] { woken += automatic.Wait(1500ms) ? 1 : 0; });
  std::this_thread::sleep_for(100ms);
  automatic.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(automatic.IsSet());

  automatic.Set();  // kept until a wait takes it
  EXPECT_TRUE(automatic.Wait(0ms));
  EXPECT_FALSE(automatic.Wait(0ms));

  EngineEvent manual(EngineEvent::Kind::ManualReset);
  EXPECT_FALSE(manual.Wait(10ms));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0ms));
  EXPECT_TRUE(manual.Wait(0ms));
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
}

TEST(ResultCodes, LookupAndUnauthorizedMapping) {
  EXPECT_EQ(EngineResultMessage(kResultTokenMissing),
            "2011 The token is invalid, please login again");
  EXPECT_EQ(EngineResultMessage(kResultAsyncAuthTimeout),
            "2039 Asynchronous authentication timed out, please try again");
  EXPECT_EQ(EngineResultMessage(kResultInvalidParameter), "");  // several texts
  EXPECT_EQ(EngineResultMessage(kResultBfeNotRunning), "");     // travels without one
  EXPECT_EQ(EngineResultMessage(12029), "");                    // not the engine's own
  EXPECT_EQ(UnauthorizedResult(1), 24564u);
  EXPECT_EQ(UnauthorizedResult(3), 24532u);
  EXPECT_EQ(UnauthorizedResult(5), 24533u);
  EXPECT_EQ(UnauthorizedResult(-1), 24552u);
  EXPECT_EQ(UnauthorizedResult(2), 24552u);
}

}  // namespace
}  // namespace veltrano
