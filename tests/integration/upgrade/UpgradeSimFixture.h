// A private client world and a zorvik-sim whose upgrade answer offers the demo installer.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include "build_paths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "foundation/Logging.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/UpgradeCheck.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano {

// Outcomes by name in failure messages.
inline void PrintTo(InstallerDownloadOutcome outcome, std::ostream* os) {
  // Indexed by the enum's value, so the order must match InstallerDownloadOutcome's declaration;
  // gtest calls PrintTo to name outcomes in failure messages.
  static const char* const kNames[] = {"kNone", "kVerified", "kTransferFailed", "kNotVerified",
                                       "kCancelled"};
  *os << kNames[static_cast<int>(outcome)];
}

}  // namespace veltrano

namespace veltrano::testing {

// The path at which the simulator serves the installer; InstallerRequests counts requests to it.
inline constexpr char kInstallerUrlPath[] = "/sim/installer/setup.exe";

// The platform's edge for tests that must know nothing was started.
class RecordingInstallerStarter : public platform::InstallerStarter {
 public:
  // Records the path and reports success without starting anything; the mutex lets Started be read
  // while Start runs on another thread.
  int32_t Start(const std::string& path, const std::vector<std::string>&) override {
    std::lock_guard lock(mutex_);
    started_.push_back(path);
    return 0;
  }
  // Returns a copy taken under the lock.
  std::vector<std::string> Started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> started_;
};

class UpgradeSimTest : public ::testing::Test {
 protected:
  // Clears the cached upgrade info and the trusted authority so the next test starts without them.
  void TearDown() override {
    ForgetLatestUpgradeInfoForTesting();
    unsetenv("VELTRANO_EXTRA_CA_FILE");
  }

  // The default scenario offering version 2.0.0 with the demo installer and these switches.
  std::string Scenario(const nlohmann::json& installer,
                       const std::function<void(nlohmann::json&)>& edit = {}) {
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
    nlohmann::json scenario = nlohmann::json::parse(in);
    // Replaces the whole upgrade section; `installer` carries the simulator's switches, for
    // example {"checksum", "right"} and {"size", 200000}.
    scenario["upgrade"] = {{"version", "2.0.0"},
                           {"releaseNoteEn", "Faster tunnels"},
                           {"checkingPeriod", 600},
                           {"installer", installer}};
    // Runs after the defaults are set, so it can add or override keys such as upgrade.minVersion.
    if (edit) edit(scenario);
    // The counter gives each scenario its own file (scenario1.json, scenario2.json, ...), so a
    // later scenario never overwrites one an earlier start used.
    std::string path = scratch_.File("scenario" + std::to_string(++scenarios_) + ".json");
    std::ofstream(path) << scenario.dump();
    return path;
  }

  void StartSim(const std::string& scenario) {
    // Stops the running simulator so one test can switch scenarios.
    if (sim_.running()) sim_.Stop();
    SimOptions options;
    options.scenario = scenario;
    ASSERT_TRUE(sim_.Start(options));
    // Set after each start so the client trusts the authority of the simulator now running.
    setenv("VELTRANO_EXTRA_CA_FILE", sim_.ca_path().c_str(), 1);
  }

  // The offer as the sign-in's check receives it (over HTTPS).
  UpgradeInfo Offer() {
    UpgradeCheckRequest request;
    request.authUrl = sim_.HttpsUrl("/api/mobile/v2/auth");
    request.currentVersion = "1.0.0";
    request.customerId = "10086";
    UpgradeCheckResult result = RunUpgradeCheck(request);
    // On failure the client's log text is added to the message.
    EXPECT_TRUE(result.ok && result.hasInstaller) << world_.LogText();
    return result.info;
  }

  size_t InstallerRequests() const { return sim_.RequestsTo(kInstallerUrlPath).size(); }

  // The data directory's entries other than the log.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(DataDirectoryPath().c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "clientUI.log") names.push_back(name);
      }
      closedir(d);
    }
    // Sorted so the list can be compared with a fixed expectation.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits up to 10 s for `condition`.
  static bool WaitFor(const std::function<bool()>& condition) {
    // 1000 polls of 10 ms give 10 s; the last check after the loop counts a condition that becomes
    // true at the deadline.
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  IsolatedFoundation world_;
  TempDir scratch_;
  SimProcess sim_;

 private:
  int scenarios_ = 0;
};

}  // namespace veltrano::testing
