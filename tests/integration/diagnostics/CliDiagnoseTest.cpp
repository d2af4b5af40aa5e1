// veltrano-cli diagnose as a user runs it: against zorvik-sim, and in a network namespace of
// its own where one ping target is routed into the loopback device and never answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "PingReportText.h"
#include "build_paths.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "TempDir.h"
#include "ZipReader.h"
#include "foundation/TextEncoding.h"

// The process environment, which RunProgram copies as the base for the child's environment.
extern char** environ;

namespace veltrano {
namespace {

using testing::ReadFileBytes;

// Stored as AuthToken for the upload; the test then checks that no file in the archive contains
// this token in UTF-16LE form.
constexpr char kToken[] = "cli-diag-token-48d1";

struct ProgramResult {
  // Stays -1 when the program could not be started or did not exit normally, for example after
  // being killed at the deadline.
  int status = -1;
  std::string out;
};

// Runs argv with our environment plus `env` ("NAME=value"), standard output captured, at most
// `limit`; a program still running then is killed.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::seconds limit = std::chrono::seconds(120)) {
  ProgramResult result;
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& entry : env) {
    // name keeps the '=', so the prefix match removes "XDG_DATA_HOME=..." but not a variable whose
    // name merely starts with XDG_DATA_HOME.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environment.push_back(entry);
  }
  std::vector<char*> args, envp;
  // posix_spawnp takes char* arrays; the pointers stay valid because args and environment live
  // until the end of the function.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action below gives the child a
  // stdout copy without that flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With stdin at /dev/null, a program that reads input sees end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once; otherwise read would never return 0 after the child
  // exits.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Once the deadline has passed, the child is killed with SIGKILL and the output read so far is
    // kept.
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // A poll result of 0 (time out) or -1 (for example EINTR) loops back, recomputes the time left
    // and checks the deadline again.
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    // A return of 0 means every writer has closed the pipe, normally because the child exited; a
    // negative value is a read error, and both end the loop.
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  // Reaps the child on every path after a successful spawn, including after SIGKILL.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class CliDiagnoseTest : public ::testing::Test {
 protected:
  // Each test gets fresh config, data and runtime folders, handed to veltrano-cli through env_;
  // the dispatch socket points at a path in that runtime folder that nothing here creates.
  void SetUp() override {
    for (const char* folder : {"config", "data", "run"})
      ASSERT_EQ(mkdir(home_.File(folder).c_str(), 0700), 0);
    env_ = {"XDG_CONFIG_HOME=" + home_.File("config"), "XDG_DATA_HOME=" + home_.File("data"),
            "XDG_RUNTIME_DIR=" + home_.File("run"),
            "VELTRANO_DISPATCH_SOCKET=" + home_.File("run/no-dispatch.sock")};
  }

  ProgramResult Cli(std::vector<std::string> args) {
    // Every call runs veltrano-cli with the same env_, so settings saved by one call are seen by
    // the next.
    args.insert(args.begin(), kCli);
    return RunProgram(args, env_);
  }
  void Set(const std::string& key, const std::string& value) {
    // An ASSERT failing here returns only from Set; the calling test continues.
    ASSERT_EQ(Cli({"settings", "set", key, value}).status, 0) << key;
  }
  void LoopbackTargets(const std::string& domain2, const std::string& address2) {
    Set("DiagnosisPingAddress1", "127.0.0.1");
    Set("DiagnosisPingDomain1", "localhost");
    Set("DiagnosisPingDomain2", domain2);
    Set("DiagnosisPingAddress2", address2);
  }

  const std::string kCli = VELTRANO_BINARY_DIR "/veltrano-cli";
  testing::TempDir home_;
  std::vector<std::string> env_;
};

TEST_F(CliDiagnoseTest, CollectsUploadsAndPrintsEachStep) {
  std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
  nlohmann::json scenario = nlohmann::json::parse(in);
  // A scenario user holding kToken is added to the default scenario, so the stored AuthToken is
  // accepted by the simulator.
  scenario["tenants"][0]["users"].push_back(
      {{"name", "cleo"}, {"password", "Cleo#2024"}, {"signIn", {{"token", kToken}}}});
  testing::SimOptions options;
  options.scenario = home_.File("scenario.json");
  std::ofstream(options.scenario) << scenario.dump();
  testing::SimProcess sim;
  ASSERT_TRUE(sim.Start(options));
  // Added after SetUp, so only this test's later Cli calls trust the simulator's certificate
  // authority.
  env_.push_back(std::string("VELTRANO_EXTRA_CA_FILE=") + sim.ca_path());
  Set("CustomerId", "10086");
  Set("AuthUrl", sim.HttpsUrl("/api/mobile/v2/auth"));
  Set("AuthToken", kToken);
  LoopbackTargets("localhost", "127.0.0.1");

  const std::string copy = home_.File("bundle.zip");
  const ProgramResult run = Cli({"diagnose", "--out", copy});
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line :
       {"step Connection report\n", "step Device report\n", "step System and user journals\n",
        "step Network check\n", "step Packing the archive\n", "step Uploading\n",
        "network reachable\n", "upload ok\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  const size_t at = run.out.find("archive " + home_.File("data") + "/ZORVIK/diagnosis_");
  ASSERT_NE(at, std::string::npos) << run.out;

  // What the orchestrator received is the archive the command made, and it unpacks.
  EXPECT_EQ(ReadFileBytes(sim.files_dir() + "/log-1.zip"), ReadFileBytes(copy));
  std::map<std::string, std::string> files = testing::ZipContents(copy);
  // The logs in the archive are UTF-16LE, so the text is converted before comparing, and the token
  // is searched for in its UTF-16LE form.
  EXPECT_EQ(Utf16LeBytesToUtf8(files["diagnosis/connection.log"]),
            "Connection Status: Not connected\n");
  EXPECT_TRUE(files.count("diagnosis/device.log"));
  EXPECT_TRUE(files.count("diagnosis/ui.log"));
  for (const auto& [name, bytes] : files)
    EXPECT_EQ(bytes.find(Utf8ToUtf16LeBytes(kToken)), std::string::npos) << name;
}

TEST_F(CliDiagnoseTest, AnUnansweredTargetTimesOutInANetworkNamespace) {
  // A namespace holding only its own loopback device: nothing sent in it can leave the machine.
  // 192.0.2.0/24 is routed into the loopback device, where the kernel drops what is not its own.
  if (RunProgram({"unshare", "--net", "true"}, {}).status != 0)
    GTEST_SKIP() << "no network namespace can be made here (unshare --net failed); the time-out "
                    "text is covered with ICMP faked at the platform's edge (unit tests)";
  // 64 'n' characters followed by ".invalid" give a name in a reserved top-level domain that
  // cannot resolve, which keeps its line in the report predictable.
  LoopbackTargets(std::string(64, 'n') + ".invalid", "192.0.2.1");
  const std::string copy = home_.File("bundle.zip");
  const char* setup =
      "ip link set lo up && ip route add 192.0.2.0/24 dev lo && "
      "{ echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range || true; } && "
      "exec \"$0\" diagnose --no-upload --out \"$1\"";
  // sh -c passes the arguments after the script as $0 and $1, so $0 is kCli and $1 is the archive
  // path.
  const ProgramResult run = RunProgram({"unshare", "--net", "sh", "-c", setup, kCli, copy}, env_);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("network reachable\n"), std::string::npos) << run.out;
  const std::string report = testing::ZipContents(copy)["diagnosis/network.log"];
  ASSERT_GE(report.size(), 2u);
  // The report starts with the UTF-16LE byte order mark, FF FE.
  EXPECT_EQ(report.substr(0, 2), "\xFF\xFE");
  const std::string reply = "Reply from 127.0.0.1: bytes=32 time=N ms\n";
  EXPECT_EQ(WithoutTimes(Utf16LeBytesToUtf8(report.substr(2))),
            "\nPinging 127.0.0.1 with 32 bytes of data:\n" + reply + reply + reply +
                "\nPinging localhost [127.0.0.1] with 32 bytes of data:\n" + reply + reply + reply +
                "\nCan not resolve domain " + std::string(64, 'n') + ".invalid\n" +
                "\nPinging 192.0.2.1 with 32 bytes of data:\n"
                "Request timed out.\nRequest timed out.\nRequest timed out.\n");
}

}  // namespace
}  // namespace veltrano
