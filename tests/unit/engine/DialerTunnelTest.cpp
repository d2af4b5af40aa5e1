/*
 * Tests the dialled tunnel: CreateDialEntry writes the client's phonebook entry and stores its
 * credentials, and DialTunnel dials it, applies routes through the route helper when the route
 * mode needs them, and posts a connect result to a sink. HangUpTunnel, RemoveTunnelRoutes and
 * RemoveOldConnection take the tunnel down again. The fixture installs StandinDialer,
 * StandinRouteHelper and FakeClock into the platform, so each test can script failures and count
 * calls and sleeps. The connection handle is shared by the whole process, so the fixture hangs up
 * and clears the dial-cancelled flag after every test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "engine/DialerTunnel.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinRouteHelper.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using platform::StandinDialer;
using platform::StandinDialerScenario;
using platform::StandinRouteHelper;
using testing::IsolatedFoundation;
using testing::ReadFileBytes;
using testing::RecordingSink;
using testing::ScopedPlatform;

// Time that only moves when someone sleeps (or the test says so); sleeps are recorded.
class FakeClock : public platform::Clock {
 public:
  // Only the wall clock is real. Steady time is what the dial and hang-up loops measure, and it
  // never moves on its own.
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Steady() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // A sleep returns at once and advances steady time by its length. A 20-poll wait therefore
  // finishes instantly, and its sleeps can still be counted.
  void SleepFor(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
  }
  // Advance moves time without recording a sleep. The counter test uses this to age a connection.
  void Advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<std::chrono::milliseconds> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  // The mutex guards now_ and sleeps_ against callers on other threads.
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The "[ZORVIK]" section of the phonebook as key -> value; empty when missing.
std::map<std::string, std::string> EntrySection(const std::string& file, int* sections = nullptr) {
  std::istringstream in(ReadFileBytes(file));
  std::map<std::string, std::string> values;
  std::string line;
  bool inside = false;
  int count = 0;
  while (std::getline(in, line)) {
    // Stripping a trailing CR lets the parser read files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any section header switches reading on or off. Only headers equal to the client's entry
      // name are counted, so a duplicated entry is visible through sections.
      inside = line == "[ZORVIK]";
      if (inside) ++count;
      continue;
    }
    size_t eq = line.find('=');
    // A key repeated inside the section keeps its last value.
    if (inside && eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (sections) *sections = count;
  return values;
}

class DialerTunnelTest : public ::testing::Test {
 protected:
  DialerTunnelTest() : scope_(Facilities()) {
    // The dialer uses the same fake clock, so its connection drop and counter growth follow the
    // test's time.
    dialer_.SetClock(&clock_);
    SetDialCancelled(false);
  }
  ~DialerTunnelTest() override {
    HangUpTunnel();  // the connection handle is process-wide
    SetDialCancelled(false);
  }

  platform::Platform Facilities() {
    platform::Platform p;
    p.dialer = &dialer_;
    p.route_helper = &routes_;
    p.clock = &clock_;
    return p;
  }

  // Every recorded message must be a posted kWmConnectResult, not a sent one. The returned list
  // holds their result codes in order.
  std::vector<uint64_t> Posted() const {
    std::vector<uint64_t> codes;
    for (const auto& entry : sink_->Entries()) {
      EXPECT_EQ(entry.message.id, kWmConnectResult);
      EXPECT_FALSE(entry.sent);
      codes.push_back(entry.message.wparam);
    }
    return codes;
  }

  size_t CallsOf(const std::string& method) const {
    size_t n = 0;
    for (const auto& call : dialer_.Calls()) n += call.method == method;
    return n;
  }

  // Entry and dial as the tunnel start does it.
  uint32_t Connect(const TunnelRoutes& routes, ConnectRequest& request) {
    // The same server, user name, password and pre-shared key are used every time, so the tests
    // can search the log and the phonebook for exactly these secrets.
    CreateDialEntry("203.0.113.7", "alice-ipsec", "dial-secret-7", "psk-secret-42", routes,
                    request);
    return DialTunnel("alice-ipsec", "dial-secret-7", routes, request, sink_.get());
  }

  IsolatedFoundation foundation_;
  FakeClock clock_;
  StandinDialer dialer_;
  StandinRouteHelper routes_;
  // Tests replace sink_ between cases, so Posted sees only that case's results.
  std::unique_ptr<RecordingSink> sink_ = std::make_unique<RecordingSink>();
  ScopedPlatform scope_;
};

TEST_F(DialerTunnelTest, EntryPropertiesAreWrittenToThePhonebookAndTheKeyStaysOut) {
  struct Case {
    std::string white_set;
    const char* remote_default_gateway;
    const char* disable_class_routes;
  };
  // An empty white set makes the remote gateway the default, giving 1 and 0. A white set turns
  // that off and disables the class-based default route, giving 0 and 1.
  for (const Case& c : {Case{"", "1", "0"}, Case{"10.0.0.0/8", "0", "1"}}) {
    SCOPED_TRACE("white set: " + c.white_set);
    ConnectRequest request;
    TunnelRoutes routes{c.white_set, "", 1};
    EXPECT_EQ(CreateDialEntry("203.0.113.7", "alice-ipsec", "dial-secret-7", "psk-secret-42",
                              routes, request),
              0u);
    EXPECT_EQ(request.result, 0u);

    const std::string file = PhonebookPath();
    EXPECT_EQ(file, foundation_.data_directory() + "/ras.pbk");
    auto entry = EntrySection(file);
    EXPECT_EQ(entry["Type"], "2");              // VPN
    EXPECT_EQ(entry["NetworkProtocols"], "4");  // IPv4 only
    EXPECT_EQ(entry["DataEncryption"], "3");    // optional encryption
    EXPECT_EQ(entry["VpnStrategy"], "3");       // L2TP only
    EXPECT_EQ(entry["DEVICE"], "vpn");
    EXPECT_EQ(entry["PhoneNumber"], "203.0.113.7");
    EXPECT_EQ(entry["RequireEncryptedPw"], "1");
    EXPECT_EQ(entry["UsePreSharedKey"], "1");
    EXPECT_EQ(entry["IpExplicitMetric"], "1");
    EXPECT_EQ(entry["IpInterfaceMetric"], "1");
    EXPECT_EQ(entry["NetworkOutageTime"], "60");
    EXPECT_EQ(entry["IpPrioritizeRemote"], c.remote_default_gateway);
    EXPECT_EQ(entry["DisableClassBasedDefaultRoute"], c.disable_class_routes);

    const std::string text = ReadFileBytes(file);
    // Neither secret is written to the phonebook file. The pre-shared key is reachable only
    // through the dialer's own store.
    EXPECT_EQ(text.find("psk-secret-42"), std::string::npos);
    EXPECT_EQ(text.find("dial-secret-7"), std::string::npos);
    EXPECT_EQ(dialer_.PresharedKey(file, "ZORVIK"), std::optional<std::string>("psk-secret-42"));
  }
}

TEST_F(DialerTunnelTest, RecreatingTheEntryReplacesItAndKeepsOtherEntries) {
  ConnectRequest request;
  platform::DialEntry other;
  other.phone_number = "198.51.100.1";
  // The other entry is written first, so the test can show that recreating the client's entry
  // leaves it alone.
  ASSERT_EQ(dialer_.SetEntryProperties(PhonebookPath(), "Office", other), 0u);
  CreateDialEntry("203.0.113.7", "u", "p", "first-key", {}, request);
  CreateDialEntry("203.0.113.9", "u", "p", "second-key", {}, request);

  int sections = 0;
  auto entry = EntrySection(PhonebookPath(), &sections);
  // The second write replaces the first entry instead of adding another, so exactly one section
  // remains, with the second server and key.
  EXPECT_EQ(sections, 1);
  EXPECT_EQ(entry["PhoneNumber"], "203.0.113.9");
  EXPECT_NE(ReadFileBytes(PhonebookPath()).find("[Office]"), std::string::npos);
  EXPECT_EQ(dialer_.PresharedKey(PhonebookPath(), "ZORVIK"),
            std::optional<std::string>("second-key"));
}

TEST_F(DialerTunnelTest, SecretsNeverReachTheLog) {
  StandinDialerScenario scenario;
  scenario.set_credentials_result = 5;
  scenario.dial_results = {691};
  dialer_.SetScenario(scenario);
  ConnectRequest request;
  // Storing the credentials fails with 5 and the dial with 691. The request ends with the dial's
  // code.
  Connect({"", "192.0.2.1", -1}, request);
  EXPECT_EQ(request.result, 691u);

  const std::string log = foundation_.LogText();
  EXPECT_NE(log.find("691"), std::string::npos);            // the failures were logged...
  EXPECT_EQ(log.find("psk-secret-42"), std::string::npos);  // ...without the secrets
  EXPECT_EQ(log.find("dial-secret-7"), std::string::npos);
}

TEST_F(DialerTunnelTest, EntryWritingFailuresSetTheRequest) {
  struct Case {
    uint32_t set_entry;
    uint32_t set_credentials;
    uint32_t result;
    const char* message;
    size_t credential_calls;
  };
  // A failed entry write stops before SetCredentials is called. Either failure writes its system
  // code into both the return value and the request.
  for (const Case& c : {Case{87, 0, 87, "RasSetEntry failed with error code 87", 0},
                        Case{0, 1, 1, "RasSetCredentials failed with error code 1", 1}}) {
    StandinDialerScenario scenario;
    scenario.set_entry_result = c.set_entry;
    scenario.set_credentials_result = c.set_credentials;
    dialer_.SetScenario(scenario);
    dialer_.ClearCalls();
    ConnectRequest request;
    EXPECT_EQ(CreateDialEntry("203.0.113.7", "u", "p", "k", {}, request), c.result);
    EXPECT_EQ(request.result, c.result);
    EXPECT_EQ(request.message, c.message);
    EXPECT_EQ(CallsOf("SetCredentials"), c.credential_calls);
  }
}

TEST_F(DialerTunnelTest, DialAfterAFailedEntryWriteFailsWithTheSystemCode) {
  StandinDialerScenario scenario;
  scenario.set_entry_result = 5;
  dialer_.SetScenario(scenario);
  ConnectRequest request;
  // After the entry write fails, the dial fails with the dialer's own phonebook error. That code
  // is posted, and no handle is kept.
  EXPECT_EQ(Connect({}, request), platform::kDialErrorCannotOpenPhonebook);
  EXPECT_EQ(request.result, platform::kDialErrorCannotOpenPhonebook);
  EXPECT_EQ(request.message, "RasDial failed with error code 621");
  EXPECT_EQ(Posted(), std::vector<uint64_t>{platform::kDialErrorCannotOpenPhonebook});
  EXPECT_EQ(DialConnectionHandle(), 0u);
}

TEST_F(DialerTunnelTest, DialReportsTheTunnelOrTheSystemCode) {
  {
    ConnectRequest request;
    EXPECT_EQ(Connect({}, request), 0u);
    EXPECT_EQ(request.result, 0u);
    EXPECT_TRUE(request.message.empty());
    EXPECT_NE(DialConnectionHandle(), 0u);
    auto dial = dialer_.LastDial();
    ASSERT_TRUE(dial);
    EXPECT_EQ(dial->entry_name, "ZORVIK");
    // The dial passes no number of its own, so the server comes from the phonebook entry.
    EXPECT_EQ(dial->phone_number, "");  // the entry's own
    EXPECT_EQ(dial->user_name, "alice-ipsec");
    EXPECT_EQ(dial->password, "dial-secret-7");
    // With an empty route set, route mode 99 leaves the route helper untouched.
    EXPECT_EQ(Posted(), std::vector<uint64_t>{0});
    EXPECT_TRUE(routes_.Calls().empty());  // route mode 99: no routes
  }
  HangUpTunnel();

  StandinDialerScenario scenario;
  scenario.dial_results = {691};
  dialer_.SetScenario(scenario);
  ConnectRequest request;
  EXPECT_EQ(Connect({}, request), 691u);
  EXPECT_EQ(request.result, 691u);
  EXPECT_EQ(request.message, "RasDial failed with error code 691");
  // The failed dial adds 691 to the same sink after the earlier 0, and the handle is reset.
  EXPECT_EQ(Posted(), (std::vector<uint64_t>{0, 691}));
  EXPECT_EQ(DialConnectionHandle(), 0u);
}

TEST_F(DialerTunnelTest, FailureAfterTheWatchdogFiredIsNotReportedAgain) {
  StandinDialerScenario scenario;
  scenario.dial_results = {868};
  dialer_.SetScenario(scenario);
  int started = 0, stopped = 0;
  // SetDialWatchdog returns the watchdog it replaces, so the test can restore it afterwards. The
  // stop hook sets the cancelled flag as a watchdog that fired during the dial would.
  DialWatchdog previous = SetDialWatchdog({[&] { ++started; },
                                           [&] {
                                             ++stopped;
                                             SetDialCancelled(true);  // fired during the dial
                                           }});
  ConnectRequest request;
  EXPECT_EQ(Connect({}, request), 868u);
  SetDialWatchdog(previous);

  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  // A cancelled dial posts nothing, because the watchdog is taken to have reported already. The
  // flag is consumed by this check.
  EXPECT_TRUE(Posted().empty());
  EXPECT_FALSE(DialCancelled());    // consumed
  EXPECT_EQ(request.result, 868u);  // Connect still sees the failure
}

TEST_F(DialerTunnelTest, RouteModeDecidesWhetherRoutesAreApplied) {
  struct Case {
    int32_t mode;
    std::string white;
    std::string black;
    bool applied;
  };
  // Routes are needed under these rules. Mode -1 needs a black set, mode 1 a white set, and mode 0
  // either one. Two empty sets need nothing, and mode 99 never needs routes.
  const Case cases[] = {
      {-1, "", "192.0.2.0/24", true},
      {-1, "10.0.0.0/8", "", false},
      {1, "10.0.0.0/8", "", true},
      {1, "", "192.0.2.0/24", false},
      {0, "", "192.0.2.0/24", true},
      {0, "10.0.0.0/8", "", true},
      {0, "", "", false},
      {99, "10.0.0.0/8", "192.0.2.0/24", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " white '" + c.white + "' black '" + c.black +
                 "'");
    routes_.ClearCalls();
    sink_ = std::make_unique<RecordingSink>();
    const TunnelRoutes routes{c.white, c.black, c.mode};
    EXPECT_EQ(TunnelRoutesNeeded(routes), c.applied);
    ConnectRequest request;
    EXPECT_EQ(Connect(routes, request), 0u);
    EXPECT_EQ(Posted(), std::vector<uint64_t>{0});
    auto calls = routes_.Calls();
    ASSERT_EQ(calls.size(), c.applied ? 1u : 0u);
    if (c.applied) {
      EXPECT_EQ(calls[0].method, "ApplyRoutes");
      EXPECT_EQ(calls[0].adapter, "ZORVIK");
      EXPECT_EQ(calls[0].addresses, c.white);
      // ApplyRoutes takes the white set as addresses. The black set and the mode travel together
      // in extra, joined by '|'.
      EXPECT_EQ(calls[0].extra, c.black + "|" + std::to_string(c.mode));
    }

    // Clearing follows the same decision.
    routes_.ClearCalls();
    ClearTunnelRoutes(true, routes);
    EXPECT_EQ(routes_.Calls().empty(), !c.applied);
    HangUpTunnel();
  }
}

TEST_F(DialerTunnelTest, OnlyIPv4AddressesReachTheRouteHelper) {
  const TunnelRoutes routes{"10.0.0.0/8,evil;rm -rf /,172.16.0.1",
                            "192.0.2.0/24,host.example,1.2.3", 0};
  ConnectRequest request;
  ASSERT_EQ(Connect(routes, request), 0u);
  EXPECT_EQ(RemoveTunnelRoutes(true, routes), 0);
  auto calls = routes_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "ApplyRoutes");
  EXPECT_EQ(calls[0].addresses, "10.0.0.0/8,172.16.0.1");
  EXPECT_EQ(calls[0].extra, "192.0.2.0/24|0");
  // Removal deletes the host routes of the black set first, then removes the white set's routes
  // from the client's adapter.
  EXPECT_EQ(calls[1].method, "DeleteHostRoutes");
  EXPECT_EQ(calls[1].addresses, "192.0.2.0/24");
  EXPECT_EQ(calls[2].method, "RemoveRoutes");
  EXPECT_EQ(calls[2].addresses, "10.0.0.0/8,172.16.0.1");
  EXPECT_EQ(calls[2].adapter, "ZORVIK");
}

TEST_F(DialerTunnelTest, RemovingRoutesTouchesOnlyTheNonEmptySets) {
  // Only a non-empty set leads to a helper call: the first call makes one DeleteHostRoutes, the
  // second one RemoveRoutes, and the empty pair none.
  RemoveTunnelRoutes(false, {"", "192.0.2.0/24", -1});
  RemoveTunnelRoutes(false, {"10.0.0.0/8", "", 1});
  RemoveTunnelRoutes(false, {"", "", 0});
  auto calls = routes_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "DeleteHostRoutes");
  EXPECT_EQ(calls[0].extra, "0");
  EXPECT_EQ(calls[1].method, "RemoveRoutes");

  // A failure result from the helper is returned unchanged.
  routes_.SetResult(static_cast<int32_t>(0x80070005));
  EXPECT_EQ(RemoveTunnelRoutes(false, {"10.0.0.0/8", "192.0.2.0/24", 0}),
            static_cast<int32_t>(0x80070005));
}

TEST_F(DialerTunnelTest, RouteFailuresAreReportedAndLeaveTheConnectionUp) {
  struct Case {
    uint32_t hr;
    uint32_t result;
  };
  // Each helper failure maps to its own result code, which is posted and returned. The tunnel
  // stays dialled, with a handle and one live connection, until HangUpTunnel.
  for (const Case& c :
       {Case{0x80004005, kResultAsyncAuthTimeout}, Case{0x80070002, kResultRouteFileNotFound},
        Case{0x80070005, kResultHelperSaveFailed}}) {
    SCOPED_TRACE(c.result);
    sink_ = std::make_unique<RecordingSink>();
    routes_.SetResult(static_cast<int32_t>(c.hr));
    ConnectRequest request;
    EXPECT_EQ(Connect({"10.0.0.0/8", "", 1}, request), c.result);
    EXPECT_EQ(request.result, c.result);  // Connect must not report a tunnel here
    EXPECT_EQ(Posted(), std::vector<uint64_t>{c.result});
    EXPECT_NE(DialConnectionHandle(), 0u);
    EXPECT_EQ(dialer_.LiveConnections(), 1u);
    HangUpTunnel();
    EXPECT_EQ(dialer_.LiveConnections(), 0u);
  }
}

TEST_F(DialerTunnelTest, HangUpWithoutAConnectionDoesNothing) {
  const std::string log_before = foundation_.LogText();
  // Without a handle, hanging up makes no dialer call, takes no sleep and writes nothing to the
  // log.
  HangUpTunnel();
  EXPECT_TRUE(dialer_.Calls().empty());
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(foundation_.LogText(), log_before);
}

TEST_F(DialerTunnelTest, HangUpWaitsUntilTheConnectionIsGoneOrTwentyPolls) {
  struct Case {
    int64_t gone_after_polls;
    size_t status_queries;
    size_t sleeps;
  };
  // After HangUp, the status is polled with a 300 ms sleep between polls, up to 20 times. Gone at
  // once gives 1 query and 0 sleeps; gone after 2 polls gives 3 and 2; never gone gives 20 and 20.
  for (const Case& c : {Case{0, 1, 0}, Case{2, 3, 2}, Case{-1, 20, 20}}) {
    SCOPED_TRACE(c.gone_after_polls);
    StandinDialerScenario scenario;
    scenario.gone_after_polls = c.gone_after_polls;
    dialer_.SetScenario(scenario);
    ConnectRequest request;
    ASSERT_EQ(Connect({}, request), 0u);
    dialer_.ClearCalls();
    const size_t sleeps_before = clock_.Sleeps().size();

    HangUpTunnel();
    EXPECT_EQ(CallsOf("HangUp"), 1u);
    EXPECT_EQ(CallsOf("GetConnectStatus"), c.status_queries);
    auto sleeps = clock_.Sleeps();
    EXPECT_EQ(sleeps.size() - sleeps_before, c.sleeps);
    for (size_t i = sleeps_before; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 300ms);
    EXPECT_EQ(DialConnectionHandle(), 0u);  // cleared in every case
  }
}

TEST_F(DialerTunnelTest, HangUpFailureIsLoggedAndTheHandleStillCleared) {
  ConnectRequest request;
  ASSERT_EQ(Connect({}, request), 0u);
  StandinDialerScenario scenario;
  scenario.hang_up_result = 5;
  scenario.gone_after_polls = -1;
  dialer_.SetScenario(scenario);
  // The handle is cleared even though the hang-up failed and the connection never goes away.
  HangUpTunnel();
  EXPECT_EQ(DialConnectionHandle(), 0u);
  EXPECT_NE(foundation_.LogText().find("RasHangUp"), std::string::npos);
}

TEST_F(DialerTunnelTest, OldConnectionRemovalHangsUpOnlyAConnectedFirstMatch) {
  using Leftover = StandinDialerScenario::Leftover;
  using platform::DialState;
  struct Case {
    std::vector<Leftover> leftovers;
    size_t live_after;
    size_t hang_ups;
  };
  // Only the first connection whose name matches exactly is looked at, and it is hung up only when
  // it is connected. A connecting first match therefore protects a connected second one, and of
  // two connected matches only the first is hung up.
  const Case cases[] = {
      {{{"ZORVIK", DialState::Connected}}, 0, 1},
      {{{"ZORVIK", DialState::Connecting}}, 1, 0},  // still dialling: left alone
      {{{"Office", DialState::Connected}}, 1, 0},
      {{{"zorvik", DialState::Connected}}, 1, 0},  // the name must match exactly
      {{{"Office", DialState::Connected}, {"ZORVIK", DialState::Connected}}, 1, 1},
      {{{"ZORVIK", DialState::Connecting}, {"ZORVIK", DialState::Connected}}, 2, 0},
      {{{"ZORVIK", DialState::Connected}, {"ZORVIK", DialState::Connected}}, 1, 1},
      {{}, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    StandinDialerScenario scenario;
    scenario.leftovers = cases[i].leftovers;
    dialer_.SetScenario(scenario);
    dialer_.ClearCalls();
    RemoveOldConnection();
    EXPECT_EQ(dialer_.LiveConnections(), cases[i].live_after);
    EXPECT_EQ(CallsOf("HangUp"), cases[i].hang_ups);
  }
  EXPECT_NE(foundation_.LogText().find("Enum and disconnect old connection"), std::string::npos);
}

TEST_F(DialerTunnelTest, OldConnectionRemovalLogsAFailedEnumeration) {
  StandinDialerScenario scenario;
  scenario.enum_result = 5;
  scenario.leftovers = {{"ZORVIK", platform::DialState::Connected}};
  dialer_.SetScenario(scenario);
  // A failed enumeration is logged and nothing is hung up, so the leftover connection stays.
  RemoveOldConnection();
  EXPECT_EQ(dialer_.LiveConnections(), 1u);
  EXPECT_NE(foundation_.LogText().find("RasEnumConnections"), std::string::npos);
}

TEST_F(DialerTunnelTest, PlaceholdersAreSettingsWithDefaults) {
  // With no settings stored, fixed defaults are returned. A DialPresharedKey setting replaces the
  // default key.
  EXPECT_EQ(DefaultDialUserName(), "dial");
  EXPECT_EQ(DefaultDialPassword(), "dial");
  EXPECT_EQ(DefaultDialPresharedKey(), "passphrase");
  ASSERT_TRUE(SetSettingPlainString("DialPresharedKey", "site-key-2024"));
  EXPECT_EQ(DefaultDialPresharedKey(), "site-key-2024");
}

// ---- The dialer stand-in: scenario and counters. ----

TEST_F(DialerTunnelTest, InterfaceCountersGrowAtTheScenarioRateWhileConnected) {
  // Counters grow by rate times elapsed time while connected. After 2 s, sent is 5,000,000,000 +
  // 1000*2 = 5,000,002,000 and received is 100 + 250,000*2 = 500,100. At 10 s in total the
  // scenario drops the connection.
  StandinDialerScenario scenario;
  scenario.sent_start = 5'000'000'000;  // beyond 32 bits
  scenario.received_start = 100;
  scenario.sent_per_second = 1000;
  scenario.received_per_second = 250'000;
  scenario.drop_after_ms = 10'000;
  scenario.interfaces = {{"Ethernet", 7, 9}};
  dialer_.SetScenario(scenario);

  auto zorvik_row = [&]() -> std::optional<platform::InterfaceCounters> {
    std::vector<platform::InterfaceCounters> rows;
    EXPECT_EQ(dialer_.GetInterfaceTable(rows), 0u);
    for (const auto& row : rows)
      if (row.description == "ZORVIK") return row;
    return std::nullopt;
  };
  // Before connecting, the table holds only the Ethernet row, with no row for the client's
  // adapter.
  EXPECT_FALSE(zorvik_row());
  ConnectRequest request;
  ASSERT_EQ(Connect({}, request), 0u);
  clock_.Advance(2000ms);
  auto row = zorvik_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->out_octets, 5'000'002'000u);
  EXPECT_EQ(row->in_octets, 500'100u);

  clock_.Advance(8000ms);  // the scenario drops the connection
  platform::DialState state;
  EXPECT_EQ(dialer_.GetConnectStatus(DialConnectionHandle(), state), 0u);
  EXPECT_EQ(state, platform::DialState::Disconnected);
  // Once dropped, the status reads Disconnected and the adapter's row leaves the table.
  EXPECT_FALSE(zorvik_row());
}

TEST(StandinDialerScenarioTest, ReadsTheDialerSection) {
  std::string problem;
  // ParseScenario reads only the "dialer" section and ignores other top-level sections such as
  // "helper".
  auto scenario = StandinDialer::ParseScenario(R"({
    "helper": {"anything": 1},
    "dialer": {
      "dialResults": [691, 0], "hangUpResult": 0, "goneAfterPolls": -1, "enumResult": 0,
      "leftovers": [{"entry": "ZORVIK", "state": "connecting"}],
      "counters": {"sent": 1, "received": 2, "sentPerSecond": 3, "receivedPerSecond": 4}
    }})",
                                               &problem);
  ASSERT_TRUE(scenario) << problem;
  EXPECT_EQ(scenario->dial_results, (std::vector<uint32_t>{691, 0}));
  EXPECT_EQ(scenario->gone_after_polls, -1);
  ASSERT_EQ(scenario->leftovers.size(), 1u);
  EXPECT_EQ(scenario->leftovers[0].state, platform::DialState::Connecting);
  EXPECT_EQ(scenario->received_per_second, 4u);

  ASSERT_TRUE(StandinDialer::ParseScenario("{}", &problem));
  // Each of these is refused with a problem text: a wrong value type, an empty dialResults list, a
  // misspelled key, an unknown state, a negative counter, and JSON that is not complete.
  for (const char* bad : {R"({"dialer": {"dialResult": "691"}})",
                          R"({"dialer": {"dialResults": []}})", R"({"dialer": {"dialReslt": 0}})",
                          R"({"dialer": {"leftovers": [{"entry": "ZORVIK", "state": "up"}]}})",
                          R"({"dialer": {"counters": {"sent": -1}}})", R"({"dialer": )"}) {
    problem.clear();
    EXPECT_FALSE(StandinDialer::ParseScenario(bad, &problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
}

TEST(StandinDialerScenarioTest, DialResultsAreUsedInTurnAndTheLastRepeats) {
  testing::TempDir dir;
  const std::string phonebook = dir.File("ras.pbk");
  StandinDialerScenario scenario;
  scenario.dial_results = {691, 0};
  StandinDialer dialer(scenario);
  ASSERT_EQ(dialer.SetEntryProperties(phonebook, "ZORVIK", {}), 0u);
  platform::DialHandle handle = 0;
  platform::DialParams params{"ZORVIK", "", "u", "p"};
  // Dial results are used in turn, and the last one repeats once the list runs out.
  EXPECT_EQ(dialer.Dial(phonebook, params, handle), 691u);
  EXPECT_EQ(dialer.Dial(phonebook, params, handle), 0u);
  EXPECT_EQ(dialer.Dial(phonebook, params, handle), 0u);
  params.entry_name = "Missing";
  // Dialling an entry that is not in the phonebook gives kDialErrorEntryNotFound.
  EXPECT_EQ(dialer.Dial(phonebook, params, handle), platform::kDialErrorEntryNotFound);

  // Values that would start a line or a section of their own are refused.
  platform::DialEntry entry;
  entry.phone_number = "1.2.3.4\n[ZORVIK]";
  EXPECT_EQ(dialer.SetEntryProperties(phonebook, "ZORVIK", entry),
            platform::kDialErrorInvalidParameter);
  // An entry name containing ']' would break its section header, so it is refused too.
  EXPECT_EQ(dialer.SetEntryProperties(phonebook, "A]B", {}), platform::kDialErrorInvalidParameter);
}

}  // namespace
}  // namespace veltrano
