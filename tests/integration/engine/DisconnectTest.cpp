// The disconnect worker and the end-of-session worker against zorvik-sim: the "/disconnect"
// notification per reason, what its answers make the client do, the teardown of each mode, and
// the bounded waits.
#include <gtest/gtest.h>
#include "OrchestratorPaths.h"
#include "build_paths.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DispatchProcess.h"
#include "ManualClock.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "engine/DiagnosticUpload.h"
#include "engine/DialerTunnel.h"
#include "engine/DisconnectNotification.h"
#include "engine/DisconnectWorker.h"
#include "engine/DispatchPipe.h"
#include "engine/EndSession.h"
#include "engine/FilterConfig.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using testing::kDisconnectPath;

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RecordedRequest;

// The sign-in token given to the simulated user; the tests also check that it never shows up in
// the log.
constexpr char kToken[] = "disc-token-5f1c9a";

class DisconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dispatch_.Start());
    // "run" puts the datapath in the running state, so a teardown has something to stop.
    ASSERT_EQ(dispatch_.Control("run"), 0);
    // The engine's process-wide pipe finds this test's dispatch through this variable.
    setenv("VELTRANO_DISPATCH_SOCKET", dispatch_.socket_path().c_str(), 1);
    ProcessDispatchPipe().Close();  // a handle to an earlier test's dispatch process
    // The helper's own stop must not reach the dispatch: its stop command comes from the pipe.
    platform::StandinTunnelHelperConfig config;
    config.dispatch_socket = scratch_.File("no-dispatch.sock");
    helper_.SetConfig(config);
    // The dialer and the platform share the manual clock, so sleeps are recorded instead of taken.
    dialer_.SetClock(&clock_);
    platform::Platform p;
    p.clock = &clock_;
    p.tunnel_helper = &helper_;
    p.route_helper = &routes_;
    p.dialer = &dialer_;
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    // The setter returns the previous waits; they are kept so `TearDown` can put them back.
    saved_waits_ = SetDisconnectWaits({});
    // Uploads are recorded instead of started. `uploads_` is read and written only under
    // `uploads_mutex_`.
    saved_starter_ = SetDiagnosticUploadStarter([this](DiagnosticUploadKind kind, MessageSink*) {
      std::lock_guard lock(uploads_mutex_);
      uploads_.push_back(kind);
    });
    Engine().CreateEvents();
    ForgetHostRoutes();
    ResetFilterStateForTesting();
  }
  void TearDown() override {
    HangUpTunnel();
    SetDiagnosticUploadStarter(saved_starter_);
    SetDisconnectWaits(saved_waits_);
    SetEndOfSessionWaits({});
    SetConnectionStep(ConnectionStep::Disconnected);
    Engine().CreateEvents();
    Engine().stop_requested = false;
    ForgetHostRoutes();
    ResetFilterStateForTesting();
    scope_.reset();
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    unsetenv("VELTRANO_DISPATCH_SOCKET");
  }

  // zorvik-sim with the default scenario, a user whose token is valid from the start, and the
  // settings a signed-in client has.
  void StartSim(const std::function<void(json&)>& edit = nullptr) {
    // The default scenario plus user "dana", whose sign-in already returns `kToken`. The caller's
    // `edit` runs last and can override anything.
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
    json scenario = json::parse(in);
    scenario["tenants"][0]["users"].push_back(
        {{"name", "dana"}, {"password", "Dana#2024"}, {"signIn", {{"token", kToken}}}});
    if (edit) edit(scenario);
    testing::SimOptions options;
    options.scenario = scratch_.File("scenario.json");
    std::ofstream(options.scenario) << scenario.dump();
    ASSERT_TRUE(sim_.Start(options));
    // The simulator's CA lets the engine's HTTPS calls to it succeed.
    setenv("VELTRANO_EXTRA_CA_FILE", sim_.ca_path().c_str(), 1);
    // Customer ID, auth URL and token are what the disconnect notification builds its URL, body
    // and headers from.
    SetSettingString("CustomerId", "10086");
    SetSettingString("AuthUrl", sim_.HttpsUrl("/api/mobile/v2/auth"));
    SetSettingString("AuthToken", kToken);
  }

  // The worker as the main window runs it, on a fresh sink.
  DisconnectRequest Run(int32_t reason, uint32_t mode, bool notify = true,
                        std::shared_ptr<EngineThread> stats = nullptr, bool clear_routes = true) {
    // A fresh sink each run, so `Messages()` shows only this run's messages.
    sink_ = std::make_unique<testing::RecordingSink>();
    DisconnectRequest request;
    request.clear_routes = clear_routes;
    request.notify_orchestrator = notify;
    request.reason = reason;
    request.mode = mode;
    request.statistics_thread = std::move(stats);
    // The request is returned because the worker may rewrite it; a kicked-off lost tunnel comes
    // back with reason 7.
    RunDisconnectSequence(request, sink_.get());
    return request;
  }

  std::vector<Message> Messages() const {
    std::vector<Message> out;
    for (const auto& e : sink_->Entries()) out.push_back(e.message);
    return out;
  }
  // Of everything the simulator received, only the posts to the disconnect path.
  std::vector<RecordedRequest> Notifications() const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : sim_.Requests())
      if (r.path == kDisconnectPath) out.push_back(std::move(r));
    return out;
  }
  // Returns a copy taken under the lock.
  std::vector<DiagnosticUploadKind> Uploads() {
    std::lock_guard lock(uploads_mutex_);
    return uploads_;
  }
  std::string LogText() const { return world_.LogText(); }

  testing::IsolatedFoundation world_;
  testing::TempDir scratch_;
  testing::ManualClock clock_;
  testing::DispatchProcess dispatch_;
  testing::SimProcess sim_;
  platform::StandinTunnelHelper helper_;
  platform::StandinRouteHelper routes_;
  platform::StandinDialer dialer_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  std::unique_ptr<testing::RecordingSink> sink_;
  DisconnectWaits saved_waits_;
  DiagnosticUploadStarter saved_starter_;
  std::mutex uploads_mutex_;
  std::vector<DiagnosticUploadKind> uploads_;
};

// Modes as the unsigned values that `Run` and `DisconnectRequest` take.
constexpr uint32_t kNative = static_cast<uint32_t>(ConnectionMode::Native);
constexpr uint32_t kVcpe = static_cast<uint32_t>(ConnectionMode::Vcpe);
constexpr uint32_t kDcpe = static_cast<uint32_t>(ConnectionMode::Dcpe);

TEST(DisconnectUrlTest, EverythingFromTheLastSlashBecomesDisconnect) {
  // The last path segment is replaced; with a trailing slash, the empty final segment is replaced
  // the same way.
  EXPECT_EQ(DisconnectUrl("https://o.example/api/mobile/v2/auth"),
            "https://o.example/api/mobile/v2/disconnect");
  EXPECT_EQ(DisconnectUrl("https://o.example/api/mobile/v2/"),
            "https://o.example/api/mobile/v2/disconnect");
}

TEST_F(DisconnectTest, EachReasonSendsItsActionLogTypeWithTheSessionHeaders) {
  StartSim();
  const std::string serial = GetDeviceSerial();
  const struct {
    int32_t reason;
    int type;
  } cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 1}, {4, 1}, {5, 3}, {6, 2}, {7, 2}, {8, 4}, {9, 3}};
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(ActionLogType(c.reason), c.type);
    Run(c.reason, kNative);
    auto sent = Notifications();
    // Each run adds exactly one notification.
    ASSERT_EQ(sent.size(), ++seen);
    const RecordedRequest& r = sent.back();
    EXPECT_EQ(r.method, "POST");
    // The body is checked byte for byte: customer ID as a number, the device serial, the mapped
    // type and `supportAction`.
    EXPECT_EQ(r.body, "{\"customerId\":10086,\"sn\":\"" + serial + "\",\"mobileActionLogType\":" +
                          std::to_string(c.type) + ",\"supportAction\":true}");
    EXPECT_EQ(r.Header("X-FH-AUTH-HEADER"), kToken);
    EXPECT_EQ(r.Header("type"), "windows");
    EXPECT_EQ(r.Header("sn"), serial);
    EXPECT_EQ(r.Header("customerId"), "10086");
    EXPECT_NE(r.Header("Content-Type").find("application/json"), std::string::npos);
    EXPECT_EQ(r.violation, "");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].id, kWmDisconnectDone);
    EXPECT_EQ(Messages()[0].wparam, static_cast<uint64_t>(c.reason));
  }
  // Reasons outside 0 to 9 fall back to type 1.
  EXPECT_EQ(ActionLogType(-3), 1);
  EXPECT_EQ(ActionLogType(10), 1);
  EXPECT_EQ(LogText().find(kToken), std::string::npos);

  // A customer ID that would change the body's shape is not sent; the teardown still ends.
  SetSettingString("CustomerId", "10086,\"x\":1");
  Run(0, kNative);
  // The count stays at `seen`: nothing was posted for the malformed ID, yet the done message still
  // came.
  EXPECT_EQ(Notifications().size(), seen);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].id, kWmDisconnectDone);
}

// The simulator answers every disconnect with 401 and `invalidReasonCode` 5. Reasons 0 and 6 turn
// that into an unauthorized connect result without a diagnostic upload. Reasons 2 and 7 finish as
// a normal disconnect and upload the last diagnosis.
TEST_F(DisconnectTest, RejectedTokenOnAUsersDisconnectEndsTheSessionInsteadOfADisconnect) {
  StartSim([](json& s) {
    s["disconnect"]["10086"] = {
        {"status", 401},
        {"body", {{"code", 401}, {"message", "Token expired"}, {"invalidReasonCode", 5}}}};
  });
  // A stored diagnosis result of 1 is what makes the unhandled cases upload `kLastDiagnosis`.
  SetSettingInt("DiagnosisResult", 1);
  const struct {
    int32_t reason;
    bool handled;
  } cases[] = {{0, true}, {6, true}, {2, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const size_t uploads_before = Uploads().size();
    Run(c.reason, kNative);
    ASSERT_EQ(Messages().size(), 1u);
    if (c.handled) {
      EXPECT_EQ(Messages()[0].id, kWmConnectResult);
      EXPECT_EQ(Messages()[0].wparam, kResultUnauthorized5);
      EXPECT_EQ(Uploads().size(), uploads_before);  // no diagnostics after a handled 401
    } else {
      EXPECT_EQ(Messages()[0].id, kWmDisconnectDone);
      EXPECT_EQ(Messages()[0].wparam, static_cast<uint64_t>(c.reason));
      ASSERT_EQ(Uploads().size(), uploads_before + 1);
      EXPECT_EQ(Uploads().back(), DiagnosticUploadKind::kLastDiagnosis);
    }
  }
  // The log carries the status code and the server's message, never the token.
  const std::string log = LogText();
  EXPECT_NE(log.find("Failed to notify orch, status code: 401, ret: 0, result "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Token expired"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

// The answer lists action 4, then action 1. Only a lost tunnel (reason 2) in native or DCPE mode
// is turned into a kick-off event followed by a disconnect with reason 7.
TEST_F(DisconnectTest, KickOffInTheAnswerToALostTunnelBecomesReasonSeven) {
  StartSim([](json& s) {
    s["disconnect"]["10086"] = {
        {"actions", json::array({{{"action", 4}, {"reason_en", "Reconnect please"}},
                                 {{"action", 1}, {"reason_en", "Removed by the admin"}}})}};
  });
  const uint32_t saved_language = UiLanguage();
  const struct {
    const char* name;
    int32_t reason;
    uint32_t mode;
    uint32_t language;
    bool kick_off;
    int64_t no_text;
  } cases[] = {
      {"datapath", 2, kNative, 1033, true, 0},
      {"DCPE", 2, kDcpe, 1033, true, 0},
      {"no Chinese text", 2, kNative, kLangChineseSimplified, true, 1},
      {"VCPE", 2, kVcpe, 1033, false, 0},
      {"not a lost tunnel", 0, kNative, 1033, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The language is restored right after the run so later cases and tests see the saved one.
    SetUiLanguage(c.language);
    const DisconnectRequest request = Run(c.reason, c.mode);
    SetUiLanguage(saved_language);
    const std::vector<Message> messages = Messages();
    if (!c.kick_off) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].id, kWmDisconnectDone);
      EXPECT_EQ(messages[0].wparam, static_cast<uint64_t>(c.reason));
      continue;
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, kWmTunnelEvent);
    EXPECT_EQ(messages[0].wparam, kTunnelDisconnectKickOff);
    EXPECT_EQ(messages[0].lparam, c.no_text);
    EXPECT_EQ(messages[1].id, kWmDisconnectDone);
    EXPECT_EQ(messages[1].wparam, 7u);
    EXPECT_EQ(request.reason, 7);
  }
  const std::string log = LogText();
  // The admin's reason is logged as an error, together with numbered text 1480. The action-4 text
  // is never logged.
  EXPECT_NE(log.find("[ERROR] Removed by the admin"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] " + LoadNumberedText(1480).value_or("?")), std::string::npos);
  EXPECT_EQ(log.find("[WARN] Reconnect please"), std::string::npos);  // passed over
}

TEST_F(DisconnectTest, OrchestratorOrLastDiagnosisAsksForTheDiagnosticLog) {
  // The first answer carries the header; later ones are plain.
  StartSim([](json& s) {
    // `times` 1 puts the orch-logfile header only on the first answer. Run order matters: first
    // the header asks for an upload, then a stored diagnosis result of 1 asks for the last
    // diagnosis, and with 0 nothing is uploaded.
    s["faults"][kDisconnectPath] = {{"body", R"({"code":0,"actionDataList":[]})"},
                                    {"headers", {{"orch-logfile", "1"}}},
                                    {"times", 1}};
  });
  const struct {
    const char* name;
    uint32_t diagnosis_result;
    std::optional<DiagnosticUploadKind> upload;
  } cases[] = {
      {"header", 1, DiagnosticUploadKind::kOrchestratorRequested},
      {"failed diagnosis upload", 1, DiagnosticUploadKind::kLastDiagnosis},
      {"nothing asked", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetSettingInt("DiagnosisResult", c.diagnosis_result);
    const size_t before = Uploads().size();
    Run(5, kNative);
    ASSERT_EQ(Uploads().size(), before + (c.upload ? 1 : 0));
    if (c.upload) {
      EXPECT_EQ(Uploads().back(), *c.upload);
    }
  }
  // Numbered text 285 appears in the log.
  EXPECT_NE(LogText().find(LoadNumberedText(285).value_or("?")), std::string::npos);
}

// In native mode the dispatch is stopped through the pipe (its state goes from run to stop). The
// helper's `StopDataPath` is still called once and the dialer is untouched.
TEST_F(DisconnectTest, DatapathIsStoppedThroughThePipeAndTheHelper) {
  std::string state;
  ASSERT_EQ(dispatch_.Control("state", &state), 0);
  ASSERT_NE(state.find("state=run"), std::string::npos);
  Run(5, kNative, /*notify=*/false);
  ASSERT_EQ(dispatch_.Control("state", &state), 0);
  EXPECT_NE(state.find("state=stop"), std::string::npos) << state;
  EXPECT_EQ(helper_.CallsTo("StopDataPath").size(), 1u);
  EXPECT_TRUE(dialer_.Calls().empty());
  // The statistics loop gets its second to notice the loop-stop event, on the clock.
  ASSERT_FALSE(clock_.Sleeps().empty());
  EXPECT_EQ(clock_.Sleeps().front(), 1000ms);
}

// The filter file gives a white range and a black host. Dialing with those routes and then tearing
// down in VCPE mode hangs up once and clears the handle either way. Routes are removed only when
// `clear_routes` is set: host routes for the black set, and the white range on the ZORVIK adapter.
TEST_F(DisconnectTest, DialerModesClearTheTunnelRoutesAndHangUp) {
  testing::WriteFileBytes(
      FilterConfigPath(),
      R"({"ipSetMode":1,"whiteIpSet":["10.20.0.0/16"],"blackIpSet":["203.0.113.10"]})"
      "\n");
  LoadFilterConfig();
  for (bool clear_routes : {true, false}) {
    SCOPED_TRACE(clear_routes);
    ConnectRequest connect;
    const TunnelRoutes routes{"10.20.0.0/16", "203.0.113.10", 1};
    testing::RecordingSink dial_sink;
    CreateDialEntry("198.51.100.7", "vpnuser", "Dial#Pass1", "Psk#Secret1", routes, connect);
    ASSERT_EQ(DialTunnel("vpnuser", "Dial#Pass1", routes, connect, &dial_sink), 0u);
    ASSERT_NE(DialConnectionHandle(), 0u);
    // The recorded calls are cleared so only the teardown's calls are compared.
    routes_.ClearCalls();
    dialer_.ClearCalls();

    Run(0, kVcpe, /*notify=*/false, nullptr, clear_routes);
    std::vector<std::string> route_calls;
    for (const auto& call : routes_.Calls())
      route_calls.push_back(call.method + " " + call.addresses + " " + call.adapter);
    EXPECT_EQ(route_calls, clear_routes
                               ? (std::vector<std::string>{"DeleteHostRoutes 203.0.113.10 ",
                                                           "RemoveRoutes 10.20.0.0/16 ZORVIK"})
                               : std::vector<std::string>{});
    size_t hang_ups = 0;
    for (const auto& call : dialer_.Calls()) hang_ups += call.method == "HangUp";
    EXPECT_EQ(hang_ups, 1u);
    EXPECT_EQ(DialConnectionHandle(), 0u);
    // Dialer modes never call the datapath stop.
    EXPECT_TRUE(helper_.CallsTo("StopDataPath").empty());
  }
}

// Short bounded waits let the case whose thread never ends finish well inside the 5 s check. The
// log shows the wait's result code in both cases and "timeout" only when the thread outlives it.
TEST_F(DisconnectTest, StatisticsThreadIsWaitedForWithABound) {
  SetDisconnectWaits({1000ms, 300ms});
  std::atomic<bool> release{false};
  const struct {
    const char* name;
    bool stops;
    const char* result;
  } cases[] = {{"loop that stops", true, "Wait status thread result 0"},
               {"loop that never ends", false, "Wait status thread result 258"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool stops = c.stops;
    release = false;
    // The stopping loop waits for the loop-stop event and then sleeps 100 ms, so it is still
    // running when the worker starts waiting for it.
    auto stats = EngineThread::Create(
        [&release, stops] {
          if (stops) {
            // Still finishing its pass when the worker comes to wait for it.
            const bool told = Engine().loop_stop_event.Wait(10s);
            std::this_thread::sleep_for(100ms);
            return told ? 0u : 1u;
          }
          while (!release) std::this_thread::sleep_for(5ms);
          return 0u;
        },
        nullptr);
    stats->Resume();
    // The event is set before `Run` so the stopping loop can begin its final pass.
    if (stops) Engine().loop_stop_event.Set();
    const auto start = std::chrono::steady_clock::now();
    Run(5, kNative, /*notify=*/false, stats);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(stats->IsRunning(), !stops);
    // The teardown went on either way.
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].id, kWmDisconnectDone);
    EXPECT_NE(LogText().find(c.result), std::string::npos);
    EXPECT_EQ(LogText().find("Wait status thread timeout") != std::string::npos, !stops);
    // The never-ending thread is released and joined so it does not outlive the case.
    release = true;
    EXPECT_TRUE(stats->Join(5s));
  }
}

// Reason 14 notifies the orchestrator with type 1 and adds a session-ended message. Reason 5 only
// sends the disconnect-done message. Both stop the datapath.
TEST_F(DisconnectTest, EndOfSessionNotifiesUnlessTheConnectionIsOnlyCancelled) {
  StartSim();
  const struct {
    int32_t reason;
    size_t notifications;
    std::vector<std::pair<uint32_t, uint64_t>> messages;
  } cases[] = {
      {14, 1, {{kWmDisconnectDone, 3}, {kWmSessionEnded, 14}}},
      {5, 0, {{kWmDisconnectDone, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const size_t before = Notifications().size();
    // The connected step and the native mode are set before `EndSession`, which builds the record
    // from the engine's state.
    SetConnectionStep(ConnectionStep::Connected);
    Engine().connection_mode = kNative;
    EndOfSessionRecord record = EndSession(c.reason, nullptr);
    sink_ = std::make_unique<testing::RecordingSink>();
    RunEndOfSession(record, sink_.get());
    const auto sent = Notifications();
    ASSERT_EQ(sent.size(), before + c.notifications);
    if (c.notifications) {
      EXPECT_NE(sent.back().body.find("\"mobileActionLogType\":1,"), std::string::npos);
    }
    std::vector<std::pair<uint32_t, uint64_t>> messages;
    for (const Message& m : Messages()) messages.emplace_back(m.id, m.wparam);
    EXPECT_EQ(messages, c.messages);
    // The helper keeps its calls across cases, so the count is cumulative: 1 after the first case,
    // 2 after the second.
    EXPECT_EQ(helper_.CallsTo("StopDataPath").size(), c.reason == 14 ? 1u : 2u);
  }
}

}  // namespace
}  // namespace veltrano
