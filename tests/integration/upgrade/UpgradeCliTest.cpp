/*
 * Runs the real veltrano-cli binary as a separate process against the simulator that
 * UpgradeSimTest starts, giving each test its own home folder. Spawn builds the child's
 * environment so its config, data and installer marker all point into home_. It also feeds stdin
 * from a file and sends stdout and stderr to files. Cli waits for the exit and collects those
 * files into a CliRun. Every test calls StartSim and then Discover before any upgrade command.
 * Checks use the CLI's output, the marker file the started demo installer writes, and the
 * simulator's count of installer requests.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "build_paths.h"

#include "UpgradeSimFixture.h"

// The process's environment, copied and filtered in Spawn to build the child's.
extern char** environ;

namespace veltrano {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// status stays -1 when no exit status was obtained, because the spawn failed or the run timed out;
// otherwise it holds the exit code, or 128 plus the signal number.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// veltrano-cli upgrade as a user runs it: its own settings and data folders, answers on stdin.
class UpgradeCliTest : public testing::UpgradeSimTest {
 protected:
  std::string Home(const std::string& name) const { return home_.File(name); }
  // The CLI's data folder, where tests expect setup.exe and any ".download" temporary files.
  std::string DataFolder() const { return Home("data") + "/ZORVIK"; }
  // Passed to the child as ZORVIK_INSTALLER_MARKER; tests treat a non-empty marker as proof that
  // the installer was started.
  std::string Marker() const { return Home("marker"); }

  // Starts veltrano-cli with `args`; Cli waits for it.
  pid_t Spawn(std::vector<std::string> args, const std::string& input = {}) {
    // A full path is needed because posix_spawn, unlike posix_spawnp, does not search PATH.
    args.insert(args.begin(), std::string(VELTRANO_BINARY_DIR) + "/veltrano-cli");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // Drops every inherited XDG_ and ZORVIK_ variable so the child sees only the folders set
      // below; rfind(prefix, 0) == 0 is a prefix test.
      if (entry.rfind("XDG_", 0) != 0 && entry.rfind("ZORVIK_", 0) != 0) env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + Home("config"));
    env.push_back("XDG_DATA_HOME=" + Home("data"));
    env.push_back("ZORVIK_INSTALLER_MARKER=" + Marker());
    // The answers are written before the start, so an empty input gives the CLI an immediate end
    // of file on any prompt.
    WriteFileBytes(Home("stdin"), input);
    std::vector<char*> argv, envp;
    // argv and envp point into the strings of args and env, which must stay alive until
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, Home("stdin").c_str(), O_RDONLY, 0);
    // Truncated on each spawn, so a CliRun holds only its own run's output.
    posix_spawn_file_actions_addopen(&actions, 1, Home("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Home("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno.
    if (rc != 0) {
      ADD_FAILURE() << "cannot start veltrano-cli: " << rc;
      return -1;
    }
    return pid;
  }

  CliRun Cli(std::vector<std::string> args, const std::string& input = {}) {
    CliRun run;
    const pid_t pid = Spawn(std::move(args), input);
    if (pid < 0) return run;
    int status = 0;
    // 1200 polls of 100 ms give the 120 s limit.
    for (int i = 0; i < 1200; ++i) {  // 120 s
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Example: a child killed by SIGKILL (9) is reported as 137.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A status still at -1 means a timeout; the child is killed and reaped so no process is left
    // behind.
    if (run.status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "veltrano-cli did not finish";
    }
    run.out = ReadFileBytes(Home("stdout"));
    run.err = ReadFileBytes(Home("stderr"));
    return run;
  }

  // Discovery stores the orchestrator of "acme", as a sign-in would.
  void Discover() {
    // Points discovery at the simulator's base HTTP URL; "discover acme" then stores the
    // orchestrator that later upgrade commands use.
    ASSERT_EQ(Cli({"settings", "set", "DiscoveryPrimaryUrl", sim_.HttpUrl("")}).status, 0);
    CliRun run = Cli({"discover", "acme"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // A fresh folder per test, so settings such as SkipVersion never carry over between tests.
  testing::TempDir home_;
};

// "--check" only reports the offer, with no installer request. "y" downloads, shows progress on
// stderr and starts the installer from the data folder. A second run with "--yes" reuses the
// verified copy, so the request count stays at 1.
TEST_F(UpgradeCliTest, DownloadsVerifiesAndStartsThenReusesTheVerifiedInstaller) {
  StartSim(Scenario({{"checksum", "right"}, {"size", 200000}}));
  Discover();
  CliRun check = Cli({"upgrade", "--check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("version 2.0.0 is available"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("offered now: yes"), std::string::npos) << check.out;
  EXPECT_EQ(InstallerRequests(), 0u);

  CliRun first = Cli({"upgrade"}, "y\n");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.err.find("100%"), std::string::npos) << first.err;  // the progress
  EXPECT_NE(first.out.find("installer started: " + DataFolder() + "/setup.exe"), std::string::npos);
  // The installer runs on after the CLI exits, so its marker is polled for.
  ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(Marker()).empty(); }));
  EXPECT_EQ(ReadFileBytes(Marker()).rfind("zorvik demo installer 2.0.0\n", 0), 0u);
  EXPECT_EQ(InstallerRequests(), 1u);

  // A verified copy is already there: started again without a download.
  unlink(Marker().c_str());
  // The marker was removed just before, so a new marker proves a second start.
  CliRun second = Cli({"upgrade", "--yes"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("no download needed"), std::string::npos) << second.err;
  ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(Marker()).empty(); }));
  EXPECT_EQ(InstallerRequests(), 1u);
}

// A download killed with its program leaves its temporary file; the next upgrade removes it.
TEST_F(UpgradeCliTest, TheNextUpgradeRemovesTheDownloadOfAKilledProgram) {
  // 8 MiB at 256 KiB/s takes 32 s, long enough to kill the CLI in the middle of the transfer.
  StartSim(Scenario({{"checksum", "right"}, {"size", 8 << 20}, {"bytesPerSecond", 256 << 10}}));
  Discover();
  const pid_t killed = Spawn({"upgrade", "--yes"});
  ASSERT_GT(killed, 0);
  // Names in the data folder that contain ".download", the download's temporary file.
  const auto temporary = [&] {
    std::vector<std::string> found;
    if (DIR* d = opendir(DataFolder().c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).find(".download") != std::string::npos)
          found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  };
  const bool appeared = WaitFor([&] { return !temporary().empty(); });
  // SIGKILL gives the CLI no chance to clean up; the kill comes before the assertions so a failing
  // check leaves no child running.
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  ASSERT_TRUE(appeared);
  ASSERT_EQ(temporary().size(), 1u) << "nothing cleaned up after a kill";

  // A small, unthrottled installer, and discovery is repeated against the restarted simulator.
  StartSim(Scenario({{"checksum", "right"}, {"size", 200000}}));
  Discover();
  CliRun again = Cli({"upgrade", "--yes"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  // The leftover is gone and the installer has its full size of 200000 bytes.
  EXPECT_EQ(temporary(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(DataFolder() + "/setup.exe").size(), 200000u);
}

TEST_F(UpgradeCliTest, WrongChecksumStartsNothingAndLeavesNothing) {
  // The installer is fetched once, but verification fails: exit status 1, no marker and no
  // setup.exe left.
  StartSim(Scenario({{"checksum", "wrong"}}));
  Discover();
  CliRun run = Cli({"upgrade", "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("The downloaded installer failed verification."), std::string::npos)
      << run.err;
  EXPECT_EQ(InstallerRequests(), 1u);
  // Gives an installer that was wrongly started time to write its marker before the check for an
  // empty marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ReadFileBytes(Marker()).empty());
  EXPECT_TRUE(ReadFileBytes(DataFolder() + "/setup.exe").empty());
}

// "l" stores the offered version in UpgradeLaterBtnClickVersion and "s" stores it in SkipVersion;
// either stops the offer. A forced offer ignores both.
TEST_F(UpgradeCliTest, LaterAndSkipAreRememberedAsTheSignInDoes) {
  StartSim(Scenario({{"checksum", "right"}}));
  Discover();
  CliRun later = Cli({"upgrade"}, "l\n");
  EXPECT_EQ(later.status, 0) << later.err;
  CliRun stored = Cli({"settings", "get", "UpgradeLaterBtnClickVersion"});
  EXPECT_EQ(stored.out, "2.0.0\n");
  // The same version on the same day: not offered again.
  CliRun again = Cli({"upgrade"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("not offered now"), std::string::npos) << again.out;

  // An older "later" version makes 2.0.0 offered again, so the skip prompt can appear.
  ASSERT_EQ(Cli({"settings", "set", "UpgradeLaterBtnClickVersion", "1.9.0"}).status, 0);
  CliRun skip = Cli({"upgrade"}, "s\n");
  EXPECT_EQ(skip.status, 0) << skip.err;
  EXPECT_EQ(Cli({"settings", "get", "SkipVersion"}).out, "2.0.0\n");
  EXPECT_NE(Cli({"upgrade"}).out.find("not offered now"), std::string::npos);

  // A declined forced upgrade is a failure; skipping does not apply to it.
  StartSim(Scenario({{"checksum", "right"}},
                    [](nlohmann::json& s) { s["upgrade"]["minVersion"] = "1.5.0"; }));
  // The minVersion of 1.5.0 makes the offer forced; answering "n" must give exit status 1 with no
  // download.
  Discover();
  CliRun forced = Cli({"upgrade"}, "n\n");
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.err.find("the upgrade is required"), std::string::npos) << forced.err;
  EXPECT_EQ(InstallerRequests(), 0u);
}

}  // namespace
}  // namespace veltrano
