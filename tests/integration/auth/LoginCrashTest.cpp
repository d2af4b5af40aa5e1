// veltrano-cli login ended abruptly in the middle of a sign-in: what it stored must be a whole
// account, never a session token without the user name it belongs to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include "build_paths.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "ClientSim.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/SqliteSettingsBackend.h"

extern char** environ;

namespace veltrano {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LoginCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The program and this test share the settings database through the user's folders.
    setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() + "/data").c_str(), 1);
    settings_ = std::make_unique<platform::SqliteSettingsBackend>(
        platform::SqliteSettingsBackend::DefaultPath());
    platform::Platform p;
    p.settings = settings_.get();
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
  }
  void TearDown() override {
    scope_.reset();
    settings_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    unsetenv("VELTRANO_EXTRA_CA_FILE");
  }

  // Starts `veltrano-cli login CUSTOMER --user USER` with the password on its input.
  pid_t StartLogin(const std::string& customer, const std::string& user,
                   const std::string& password) {
    testing::WriteFileBytes(home_.File("input"), password + "\n");
    std::string program = VELTRANO_BINARY_DIR "/veltrano-cli";
    std::vector<std::string> args = {program, "login", customer, "--user", user};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, home_.File("input").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, home_.File("output").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, home_.File("output").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  testing::TempDir home_;
  testing::SimProcess sim_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<platform::SqliteSettingsBackend> settings_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
};

TEST_F(LoginCrashTest, KilledWhileLoadingThePasswordRulesLeavesAWholeAccount) {
  // A user who must change the password: the sign-in goes on to fetch the rules, which the
  // server holds; the program dies there (as it did on a rule pattern that broke its stack).
  ASSERT_TRUE(testing::StartSimForClient(sim_, home_.File("scenario.json"), [](json& s) {
    s["tenants"][0]["users"].push_back(
        {{"name", "rita"}, {"password", "Rita#20245"}, {"signIn", {{"needResetPassword", true}}}});
    s["faults"]["/api/mobile/v2/Cryptographic/rule"] = {{"hang", true}};
  }));
  SetSettingString("Username", "previous-user");

  const pid_t pid = StartLogin("acme", "rita", "Rita#20245");
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  bool exited = false;
  while (sim_.RequestsTo("/api/mobile/v2/Cryptographic/rule").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(exited) << testing::ReadFileBytes(home_.File("output"));
  ASSERT_FALSE(sim_.RequestsTo("/api/mobile/v2/Cryptographic/rule").empty());

  // The token is kept only together with its user.
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  EXPECT_EQ(GetSettingString("Username"), "rita");
}

}  // namespace
}  // namespace veltrano
