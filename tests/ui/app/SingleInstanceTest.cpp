// The desktop program as two real processes: a second copy hands its command line to the
// running one and shows no window; a relaunch after a forced log-out comes up as the first copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "engine/EndSession.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"
#include "platform/linux/AbstractSocketSignInGuard.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "platform/linux/SqliteSettingsBackend.h"
#include "platform/linux/UnixSocketInstanceChannel.h"

extern char** environ;

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;

// Starts the built program as this user's desktop would, in a private world of folders.
class GuiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_.path() + "/run").c_str(), 0700);
    Set("HOME", dir_.path());
    Set("XDG_RUNTIME_DIR", dir_.path() + "/run");
    Set("XDG_CONFIG_HOME", dir_.path() + "/config");
    Set("XDG_DATA_HOME", dir_.path() + "/data");
    Set("VELTRANO_SIGNIN_GUARD_NAME", dir_.path() + "/guard");
    Set("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toStdString());
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  // The environment goes to the children as this process's own (the launcher passes it on).
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), GuiProgramPath());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    started_.push_back(pid);
    return pid;
  }

  // Exit status of `pid`, or -1 when it did not end within `limit`.
  int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string Log() const {
    const std::string bytes = ReadFileBytes(dir_.path() + "/data/ZORVIK/clientUI.log");
    return bytes.size() > 6 ? Utf16LeBytesToUtf8(bytes.substr(6)) : std::string();
  }

  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  bool WaitForLog(const std::string& text, size_t times = 1,
                  std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(text) >= times) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  }

  std::string SocketPath() const { return dir_.path() + "/run/ZORVIK.sock"; }

  TempDir dir_;
  std::vector<pid_t> started_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GuiProcessTest, SecondCopyHandsItsCommandLineOverAndShowsNoWindow) {
  const pid_t first = Start({});
  ASSERT_TRUE(WaitForLog("Showing the login window")) << Log();
  ASSERT_TRUE(WaitForLog("Veltrano starts"));

  const pid_t second = Start({"--from-second-copy"});
  EXPECT_EQ(WaitExit(second, 15s), 0) << "the second copy must end by itself";
  EXPECT_TRUE(WaitForLog("Brought the window to the front for a second copy")) << Log();
  EXPECT_EQ(Count("Send broadcast message"), 1u);
  EXPECT_EQ(Count("Showing the login window"), 1u) << "only the first copy shows a window";
  EXPECT_EQ(WaitExit(first, 100ms), -1) << "the running copy goes on";

  // The command line that is no browser redirect is kept for diagnosis.
  platform::SqliteSettingsBackend settings(dir_.path() + "/config/ZORVIK/settings.db");
  ScopedPlatform scoped(platform::Platform{.settings = &settings});
  EXPECT_EQ(GetSettingString("OauthDebugRet"), "--from-second-copy");
}

// A browser sign-in's redirect carries its code: a second copy hands it over, and neither copy
// writes its query to the log (the log goes into the diagnostic bundle). A redirect that starts
// the first copy has no sign-in to go to and is dropped.
TEST_F(GuiProcessTest, ARedirectsQueryNeverReachesTheLog) {
  const std::string redirect = "com.zorvik://redirect?code=SECRETCODE42&state=STATE42";
  const pid_t first = Start({redirect});
  ASSERT_TRUE(WaitForLog("Showing the login window")) << Log();
  EXPECT_EQ(Count("Browser redirect dropped: no sign-in is waiting for it"), 1u);
  const pid_t second = Start({redirect});
  EXPECT_EQ(WaitExit(second, 15s), 0);
  EXPECT_TRUE(WaitForLog("Browser redirect dropped: no sign-in is waiting for it", 2)) << Log();
  EXPECT_EQ(Count("command line: browser redirect"), 2u);
  const std::string log = Log();
  EXPECT_EQ(log.find("SECRETCODE42"), std::string::npos) << log;
  EXPECT_EQ(log.find("STATE42"), std::string::npos) << log;
  EXPECT_EQ(WaitExit(first, 100ms), -1) << "the running copy goes on";
}

// An installer download whose program was killed left its temporary file: the next start
// removes it. The file of a download whose process still runs stays.
TEST_F(GuiProcessTest, StartRemovesTheDownloadOfAKilledProgram) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string data = dir_.path() + "/data/ZORVIK";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  // A download's file, and the HTTP client's file of a transfer still under way.
  const std::string name = data + "/setup.exe.";
  const std::string stale[] = {name + std::to_string(ended) + "-1.download",
                               name + std::to_string(ended) + "-2.download.x7Qz2a.part"};
  const std::string running = name + std::to_string(getpid()) + "-1.download.Ab3dE9.part";
  const std::string other = name + "notes";
  for (const std::string& path : {stale[0], stale[1], running, other})
    WriteFileBytes(path, "half an installer");

  Start({});
  ASSERT_TRUE(WaitForLog("Showing the login window")) << Log();
  for (const std::string& path : stale) EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
  EXPECT_EQ(access(running.c_str(), F_OK), 0) << "its download still runs";
  EXPECT_EQ(access(other.c_str(), F_OK), 0) << "not a download";
  EXPECT_NE(Log().find("Removing the download of a process that ended"), std::string::npos);
}

// A browser redirect handed over while no sign-in waits for it is dropped by the running copy,
// which still comes to the front; the second copy logs no error for it.
TEST_F(GuiProcessTest, ARedirectHandedOverBringsTheRunningCopyForward) {
  const pid_t first = Start({});
  ASSERT_TRUE(WaitForLog("Showing the login window")) << Log();
  const pid_t second = Start({"com.zorvik://redirect?code=c0de&state=st4te"});
  EXPECT_EQ(WaitExit(second, 15s), 0);
  EXPECT_TRUE(WaitForLog("Browser redirect dropped")) << Log();
  EXPECT_TRUE(WaitForLog("Brought the window to the front for a second copy")) << Log();
  EXPECT_EQ(Count("Failed to post message"), 0u) << Log();
  EXPECT_EQ(Count("[ERROR]"), 0u) << Log();
  EXPECT_EQ(WaitExit(first, 100ms), -1);
}

// The test plays the old copy: it runs, holds the channel and the guard, and restarts the
// program after a kick-off through the real launcher.
TEST_F(GuiProcessTest, RelaunchAfterKickOffComesUpAsTheFirstCopy) {
  class GuiLauncher : public platform::PosixProcessLauncher {
   public:
    std::string OwnExecutablePath() override { return GuiProgramPath(); }
  } launcher;
  platform::UnixSocketInstanceChannel channel;
  platform::AbstractSocketSignInGuard guard;
  ScopedPlatform scoped(platform::Platform{
      .instance_channel = &channel, .process_launcher = &launcher, .sign_in_guard = &guard});
  ASSERT_EQ(channel.Listen([](const std::string&) { return true; }),
            platform::InstanceChannel::ListenResult::kListening);
  ASSERT_TRUE(guard.Take());

  ASSERT_EQ(RestartAfterSession(14), 0);
  EXPECT_FALSE(guard.Held()) << "the guard is given up before the new copy starts";
  ASSERT_TRUE(WaitForLog("Showing the login window")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("command line: -logout -kickoff"), std::string::npos) << log;
  EXPECT_EQ(log.find("Send broadcast message"), std::string::npos) << "not a second copy";

  // The new copy is the running one now and holds the guard.
  platform::UnixSocketInstanceChannel other;
  std::string error;
  EXPECT_TRUE(other.SendToRunning("", &error)) << error;
  EXPECT_TRUE(WaitForLog("Brought the window to the front for a second copy"));
  platform::AbstractSocketSignInGuard mine;
  EXPECT_FALSE(mine.Take());

  std::smatch pid;
  ASSERT_TRUE(std::regex_search(log, pid, std::regex("Veltrano starts, pid (\\d+)")));
  const pid_t relaunched = std::stoi(pid[1]);
  kill(relaunched, SIGTERM);
  for (int i = 0; i < 200 && kill(relaunched, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(mine.Take()) << "free again once the other copy ended";
}

}  // namespace
}  // namespace veltrano::testing
