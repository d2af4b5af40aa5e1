// A private client world plus a running zorvik-sim, for the sign-in building blocks.
#pragma once

#include <gtest/gtest.h>
#include "build_paths.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinRouteHelper.h"

namespace veltrano::testing {

// A gtest fixture that gives each test its own IsolatedFoundation world and a RecordingSink. It
// installs a StandinRouteHelper, which records route calls, as the platform's route helper, and
// writes edited scenario files into a private scratch folder.
class AuthSimTest : public ::testing::Test {
 protected:
  // The default scenario with `edit` applied, written to a file of this test.
  std::string Scenario(const std::function<void(nlohmann::json&)>& edit) {
    // The default scenario is read again from the source tree on each call, so an edit never
    // carries over to a later call or test.
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
    nlohmann::json scenario = nlohmann::json::parse(in);
    edit(scenario);
    // The counter gives each call its own file name, so a test that builds several scenarios keeps
    // every earlier file as it was written.
    std::string path = scratch_.File("scenario" + std::to_string(++scenarios_) + ".json");
    std::ofstream(path) << scenario.dump();
    return path;
  }

  void StartSim(SimProcess& sim, const std::string& scenario = {}) {
    SimOptions options;
    options.scenario = scenario;
    ASSERT_TRUE(sim.Start(options));
    // On a failed Start, ASSERT_TRUE returns from this helper before the variable is set. TearDown
    // unsets it whether or not it was set.
    setenv("VELTRANO_EXTRA_CA_FILE", sim.ca_path().c_str(), 1);
  }

  void SetUp() override {
    platform::Platform p;
    p.route_helper = &routes_;
    // Only route_helper is filled in. The ScopedPlatform keeps the platform installed until
    // TearDown resets it.
    scope_ = std::make_unique<ScopedPlatform>(p);
  }
  void TearDown() override {
    scope_.reset();
    unsetenv("VELTRANO_EXTRA_CA_FILE");
  }

  IsolatedFoundation world_;
  platform::StandinRouteHelper routes_;
  RecordingSink sink_;

 private:
  TempDir scratch_;
  int scenarios_ = 0;
  std::unique_ptr<ScopedPlatform> scope_;
};

}  // namespace veltrano::testing
