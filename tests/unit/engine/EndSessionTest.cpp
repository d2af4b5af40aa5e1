// The end of a session: the restart command line and its argument words, what each reason
// clears and starts, and the end-of-session worker's steps that need no orchestrator.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ManualClock.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "engine/DisconnectWorker.h"
#include "engine/EndSession.h"
#include "engine/ProcessCompliance.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// Each launch request is recorded, its path and argument words, and nothing is started. Every
// Launch answers with `result`, so a test can choose the error code of a failed restart.
// OwnExecutablePath returns a fixed path that the tests compare against.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  struct Launch_ {
    std::string path;
    Words arguments;
  };
  int32_t result = 0;
  std::vector<Launch_> launches;

  std::string OwnExecutablePath() override { return "/opt/veltrano/bin/veltrano"; }
  // The request is recorded before `result` is returned, so failed launches are counted too.
  int32_t Launch(const std::string& path, const Words& arguments) override {
    launches.push_back({path, arguments});
    return result;
  }
};

// The guard starts held. The upgrade test reads Held inside the installer starter to see whether
// the restart released the guard before running it.
class FakeGuard : public platform::SignInGuard {
 public:
  bool Take() override { return held = true; }
  void Release() override { held = false; }
  bool Held() const override { return held; }
  bool held = true;
};

// For each reason, the restart kind, the password rule, the command line and its argument words
// must agree. Only kOwnExecutable rows have a line, and their words are that line split. Not every
// own-executable reason clears the password: 6, 9 and 12 keep it. Reasons missing from the table,
// such as 16 and -1, give kExit, and in this table 5 is the only kNone.
TEST(RelaunchTest, EachReasonHasItsCommandLineWordsAndPasswordRule) {
  struct Case {
    int32_t reason;
    SessionRestart kind;
    bool clears_password;
    std::string command_line;
    Words words;
  } cases[] = {
      {0, SessionRestart::kExit, false, "", {}},
      {1, SessionRestart::kOwnExecutable, true, "-logout", {"-logout"}},
      {2, SessionRestart::kInstaller, false, "", {}},
      {3, SessionRestart::kExit, false, "", {}},
      {4,
       SessionRestart::kOwnExecutable,
       true,
       "-logout -invalidToken",
       {"-logout", "-invalidToken"}},
      {5, SessionRestart::kNone, false, "", {}},
      {6,
       SessionRestart::kOwnExecutable,
       false,
       "-logout -noprocess -name chrome.exe,qq.exe",
       {"-logout", "-noprocess", "-name", "chrome.exe,qq.exe"}},
      {7, SessionRestart::kOwnExecutable, true, "-logout -changepass", {"-logout", "-changepass"}},
      {8, SessionRestart::kExit, false, "", {}},
      {9,
       SessionRestart::kOwnExecutable,
       false,
       "-logout -invalidexpress",
       {"-logout", "-invalidexpress"}},
      {12,
       SessionRestart::kOwnExecutable,
       false,
       "-logout -invalidVersion",
       {"-logout", "-invalidVersion"}},
      {13,
       SessionRestart::kOwnExecutable,
       true,
       "-logout -invalidAgentToken",
       {"-logout", "-invalidAgentToken"}},
      {14, SessionRestart::kOwnExecutable, true, "-logout -kickoff", {"-logout", "-kickoff"}},
      {15, SessionRestart::kOwnExecutable, true, "-logout -ldapChange", {"-logout", "-ldapChange"}},
      {16, SessionRestart::kExit, false, "", {}},
      {-1, SessionRestart::kExit, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(RestartKind(c.reason), c.kind);
    EXPECT_EQ(ClearsPassword(c.reason), c.clears_password);
    // The process names appear only in reason 6's line. The other reasons ignore them.
    EXPECT_EQ(RelaunchCommandLine(c.reason, "chrome.exe,qq.exe"), c.command_line);
    EXPECT_EQ(RelaunchArguments(c.reason, "chrome.exe,qq.exe"), c.words);
  }
}

// With no names the line still ends in "-name " with a trailing space, but splitting yields no
// empty word, so only three words remain. Names that contain a space become two words.
TEST(RelaunchTest, MissingProcessNamesFollowTheNameOptionAfterASpace) {
  EXPECT_EQ(RelaunchCommandLine(6, ""), "-logout -noprocess -name ");
  EXPECT_EQ(RelaunchArguments(6, ""), (Words{"-logout", "-noprocess", "-name"}));
  // The next run splits the line at spaces, as it always has.
  EXPECT_EQ(RelaunchArguments(6, "Foxit Reader.exe,wps.exe"),
            (Words{"-logout", "-noprocess", "-name", "Foxit", "Reader.exe,wps.exe"}));
}

// Whitespace separates words, and quotes group them, also in mid-word. A doubled quote inside
// quotes is one literal quote, and an unclosed quote runs to the end. Backslashes are literal
// unless they come before a quote. An empty quoted pair gives one empty word, while input of only
// whitespace gives none.
TEST(RelaunchTest, CommandLinesSplitAsTheWindowsRuntimeSplitsThem) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a  b\tc ", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\"", {""}},
      {"a\\b c\\\\", {"a\\b", "c\\\\"}},
      {"a\\\"b", {"a\"b"}},           // odd backslashes: literal quote
      {"\"a\\\\\" b", {"a\\", "b"}},  // even backslashes: they halve, the quote closes
      {"\"a \"\"b\"\" c\"", {"a \"b\" c"}},
      {"\"open to the end", {"open to the end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.words);
  }
}

// scope_ is declared after launcher_ and guard_, so both exist before the platform built from
// their addresses is installed, and they outlive it.
class RestartTest : public ::testing::Test {
 protected:
  RestartTest() : scope_(Facilities()) {}
  // The installer starter is cleared here, so a starter that captured a test's locals cannot be
  // called after that test ends.
  ~RestartTest() override { SetInstallerStarter(nullptr); }
  platform::Platform Facilities() {
    platform::Platform p;
    p.process_launcher = &launcher_;
    p.sign_in_guard = &guard_;
    return p;
  }
  testing::IsolatedFoundation world_;
  RecordingLauncher launcher_;
  FakeGuard guard_;
  testing::ScopedPlatform scope_;
};

// Every reason here returns 0. Password is cleared exactly for the reasons ClearsPassword names,
// and only own-executable reasons launch this program with their words.
TEST_F(RestartTest, PasswordMaskAndLaunchPerReason) {
  struct Case {
    int32_t reason;
    bool password_kept;
    std::optional<Words> launched;
  } cases[] = {
      {0, true, std::nullopt},
      {1, false, Words{"-logout"}},
      {3, true, std::nullopt},
      {5, true, std::nullopt},
      {9, true, Words{"-logout", "-invalidexpress"}},
      {14, false, Words{"-logout", "-kickoff"}},
      {16, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Both settings are written again each round, because an earlier case may have cleared
    // Password.
    SetSettingString("Password", "********");
    SetSettingString("AuthToken", "token-for-signout");
    // The launches are cleared so that each case sees only its own.
    launcher_.launches.clear();
    EXPECT_EQ(RestartAfterSession(c.reason), 0);
    EXPECT_EQ(GetSettingString("Password"), c.password_kept ? "********" : "");
    // The next run signs the old session out with the token; it must survive the restart.
    EXPECT_EQ(GetSettingString("AuthToken"), "token-for-signout");
    if (c.launched) {
      ASSERT_EQ(launcher_.launches.size(), 1u);
      EXPECT_EQ(launcher_.launches[0].path, "/opt/veltrano/bin/veltrano");
      EXPECT_EQ(launcher_.launches[0].arguments, *c.launched);
    } else {
      EXPECT_TRUE(launcher_.launches.empty());
    }
  }
}

// The process is first shown to be missing, so MissingProcessNames holds it. The restart then
// passes that name as the word after "-name".
TEST_F(RestartTest, NoCheckedProcessNamesTheMissingProcesses) {
  ASSERT_FALSE(EvaluateProcessExpression("no-such-process-4711.exe").satisfied);
  ASSERT_EQ(MissingProcessNames(), "no-such-process-4711.exe");
  EXPECT_EQ(RestartAfterSession(kEndReasonNoCheckedProcess), 0);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].arguments,
            (Words{"-logout", "-noprocess", "-name", "no-such-process-4711.exe"}));
}

// A failed launch returns its code to the caller and is logged. The upgrade without a starter
// returns 50 and launches nothing. With a starter, it is given setup.exe in the data directory.
TEST_F(RestartTest, FailuresComeBackToTheCaller) {
  launcher_.result = 13;  // EACCES
  EXPECT_EQ(RestartAfterSession(4), 13);
  EXPECT_NE(world_.LogText().find("Failed to restart /opt/veltrano/bin/veltrano, error 13"),
            std::string::npos);

  // The upgrade: only the installer's starter may run it; without one that is a failure.
  EXPECT_EQ(RestartAfterSession(kEndReasonUpgrade), 50);
  std::string started;
  bool guard_held_at_start = true;
  guard_.held = true;
  // The starter records the path and the guard state at the moment it is called.
  SetInstallerStarter([&](const std::string& path) {
    started = path;
    guard_held_at_start = guard_.Held();
    return 0;
  });
  EXPECT_EQ(RestartAfterSession(kEndReasonUpgrade), 0);
  EXPECT_EQ(started, DataDirectoryPath() + "/setup.exe");
  // The installer may start the new version, which must find the guard free.
  EXPECT_FALSE(guard_held_at_start);
  // The upgrade never goes through the process launcher.
  EXPECT_EQ(launcher_.launches.size(), 1u);  // only the failed restart above
}

// The worker's steps around the tunnel, with stand-ins for the helper service.
class EndOfSessionTest : public ::testing::Test {
 protected:
  // The engine state is shared by the whole process. The constructor resets its events, stop flag,
  // connection step, Native mode and remembered host routes, and saves the current waits before
  // setting empty ones. The destructor puts the waits back and resets the state again, so later
  // tests start clean.
  EndOfSessionTest() : scope_(Facilities()) {
    Engine().CreateEvents();
    Engine().stop_requested = false;
    SetConnectionStep(ConnectionStep::Disconnected);
    Engine().connection_mode = static_cast<uint32_t>(ConnectionMode::Native);
    ForgetHostRoutes();
    saved_waits_ = SetEndOfSessionWaits({});
  }
  ~EndOfSessionTest() override {
    SetEndOfSessionWaits(saved_waits_);
    Engine().CreateEvents();
    Engine().stop_requested = false;
    SetConnectionStep(ConnectionStep::Disconnected);
    ForgetHostRoutes();
  }
  platform::Platform Facilities() {
    platform::Platform p;
    p.clock = &clock_;
    p.route_helper = &routes_;
    p.tunnel_helper = &helper_;
    return p;
  }
  // Returns the message of each entry posted to sink_, in posting order.
  std::vector<Message> Messages() const {
    std::vector<Message> out;
    for (const auto& e : sink_.Entries()) out.push_back(e.message);
    return out;
  }
  // Counts the DeleteHostRoutes calls whose address list equals `list` exactly. Each comparison
  // adds 0 or 1.
  size_t HostRouteDeletes(const std::string& list) const {
    size_t n = 0;
    for (const auto& call : routes_.Calls())
      n += call.method == "DeleteHostRoutes" && call.addresses == list;
    return n;
  }

  // The clock and helpers come before scope_, which takes their addresses. sink_ comes after it.
  testing::IsolatedFoundation world_;
  testing::ManualClock clock_;
  platform::StandinRouteHelper routes_;
  platform::StandinTunnelHelper helper_;
  testing::ScopedPlatform scope_;
  testing::RecordingSink sink_;
  EndOfSessionWaits saved_waits_;
};

// EndSession always sets stop_requested. It moves Connected or Connecting to Disconnecting but
// leaves Disconnected as it is. It records the step from before that change, together with the
// mode, reason and connect thread. It then calls the two callbacks in order, skipping the timer
// one for reason 5, and logs the reason text at DEBUG level.
TEST_F(EndOfSessionTest, EndSessionStopsTheEngineAndRemembersTheSession) {
  struct Case {
    int32_t reason;
    ConnectionStep before;
    ConnectionStep after;
    const char* line;
    bool timer_killed;
  } cases[] = {
      {14, ConnectionStep::Connected, ConnectionStep::Disconnecting, "Reason: orch kick out", true},
      {5, ConnectionStep::Connecting, ConnectionStep::Disconnecting, "Reason: cancel connection",
       false},
      {1, ConnectionStep::Disconnected, ConnectionStep::Disconnected, "Reason: logout", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Engine().stop_requested = false;
    SetConnectionStep(c.before);
    Engine().connection_mode = static_cast<uint32_t>(ConnectionMode::Dcpe);
    std::vector<std::string> window;
    // Only the thread's identity is compared with the record.
    auto connect = EngineThread::Create([] { return 0u; }, nullptr);
    EndOfSessionRecord record =
        EndSession(c.reason, connect,
                   {[&] { window.push_back("timer"); }, [&] { window.push_back("windows"); }});
    EXPECT_TRUE(Engine().stop_requested);
    EXPECT_EQ(CurrentConnectionStep(), c.after);
    EXPECT_EQ(record.step, static_cast<int32_t>(c.before));
    EXPECT_EQ(record.mode, static_cast<uint32_t>(ConnectionMode::Dcpe));
    EXPECT_EQ(record.reason, c.reason);
    EXPECT_EQ(record.connect_thread, connect);
    EXPECT_EQ(window, c.timer_killed ? (std::vector<std::string>{"timer", "windows"})
                                     : (std::vector<std::string>{"windows"}));
    EXPECT_NE(world_.LogText().find(std::string("[DEBUG] ") + c.line), std::string::npos);
  }
}

// The cancel posts a single kWmDisconnectDone with wparam 4 and stops the datapath once. It does
// not notify the orchestrator. The host routes are kept for later deletion, and the logout event
// stays clear.
TEST_F(EndOfSessionTest, CancelConnectionTearsDownQuietlyAndTheSessionGoesOn) {
  RememberHostRoutes("198.51.100.20,198.51.100.21");
  // These orchestrator settings are present, so the absence of the notification line is checked
  // with them available.
  SetSettingString("AuthUrl", "http://127.0.0.1:9/api/mobile/v2/auth");
  SetSettingString("CustomerId", "10086");
  EndOfSessionRecord record;
  record.reason = kEndReasonCancelConnection;
  record.step = static_cast<int32_t>(ConnectionStep::Connecting);
  record.mode = static_cast<uint32_t>(ConnectionMode::Native);
  RunEndOfSession(record, &sink_);

  // Torn down without telling the orchestrator, reported as a disconnect with reason 4, and
  // nothing that would end the program.
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].id, kWmDisconnectDone);
  EXPECT_EQ(Messages()[0].wparam, 4u);
  EXPECT_EQ(helper_.CallsTo("StopDataPath").size(), 1u);
  EXPECT_EQ(world_.LogText().find("Notifying the orchestrator"), std::string::npos);
  EXPECT_EQ(HostRoutesToDelete(), "198.51.100.20,198.51.100.21");
  EXPECT_EQ(HostRouteDeletes("198.51.100.20,198.51.100.21"), 0u);
  EXPECT_FALSE(Engine().logout_event.IsSet());
  // The next connect of this session must not find a stop left over.
  EXPECT_FALSE(Engine().stop_event.IsSet());
}

// A logout with no tunnel posts one kWmSessionEnded carrying reason 1 and deletes the remembered
// routes exactly once before forgetting them. It logs the list and sets logout_event.
TEST_F(EndOfSessionTest, LogoutWithoutTunnelDeletesTheSessionsRoutesAndEnds) {
  RememberHostRoutes("198.51.100.20,198.51.100.21");
  EndOfSessionRecord record;
  record.reason = kEndReasonLogout;
  record.step = static_cast<int32_t>(ConnectionStep::Disconnected);
  RunEndOfSession(record, &sink_);

  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].id, kWmSessionEnded);
  EXPECT_EQ(Messages()[0].wparam, 1u);
  EXPECT_EQ(HostRouteDeletes("198.51.100.20,198.51.100.21"), 1u);
  EXPECT_EQ(HostRoutesToDelete(), "");
  EXPECT_TRUE(helper_.CallsTo("StopDataPath").empty());  // no tunnel, no teardown
  EXPECT_TRUE(Engine().logout_event.IsSet());
  EXPECT_NE(world_.LogText().find("Router to delete:198.51.100.20,198.51.100.21"),
            std::string::npos);
}

// In the first phase, the exit code 0 shows the thread returned because it saw stop_event rather
// than by timing out. In the second phase, the thread ignores the event. The run still returns
// within its bound and posts kWmSessionEnded, leaving the thread running with stop_event still
// set.
TEST_F(EndOfSessionTest, ConnectThreadIsWokenAndWaitedForWithABound) {
  // A connect that waits for the datapath agent is stopped by the stop event.
  auto waiting =
      EngineThread::Create([] { return Engine().stop_event.Wait(10s) ? 0u : 1u; }, nullptr);
  waiting->Resume();
  EndOfSessionRecord record;
  // Reason 3 is an exit reason in the relaunch table.
  record.reason = 3;
  record.connect_thread = waiting;
  RunEndOfSession(record, &sink_);
  EXPECT_FALSE(waiting->IsRunning());
  EXPECT_EQ(waiting->ExitCode(), 0u);

  // One that does not listen is left behind after the bound; the session still ends.
  SetEndOfSessionWaits({200ms, 0ms});
  std::atomic<bool> release{false};
  auto stuck = EngineThread::Create(
      [&] {
        while (!release) std::this_thread::sleep_for(5ms);
        return 0u;
      },
      nullptr);
  stuck->Resume();
  record.connect_thread = stuck;
  const auto start = std::chrono::steady_clock::now();
  RunEndOfSession(record, &sink_);
  // 5 s is far above the 200 ms bound, so this catches a wait that ignores the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(stuck->IsRunning());
  EXPECT_EQ(Messages().back().id, kWmSessionEnded);
  // There are two messages, one from each run.
  EXPECT_EQ(Messages().size(), 2u);
  // Its stop is still pending for when it gets to look.
  EXPECT_TRUE(Engine().stop_event.IsSet());
  // Once released, the thread ends, and it is joined with a bound so the test cannot hang.
  release = true;
  EXPECT_TRUE(stuck->Join(5s));
}

}  // namespace
}  // namespace veltrano
