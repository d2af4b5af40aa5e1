/*
 * Prepares the simulator for client tests. It loads the default scenario from the source tree,
 * applies the test's edit, writes the result to the given file and starts the simulator on it. It
 * then makes the client trust the simulator and use it for discovery.
 */
#include "ClientSim.h"
#include "build_paths.h"

#include <cstdlib>
#include <fstream>

#include "foundation/SettingsStore.h"

namespace veltrano::testing {

bool StartSimForClient(SimProcess& sim, const std::string& scenario_file,
                       const std::function<void(nlohmann::json&)>& edit) {
  std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
  nlohmann::json scenario = nlohmann::json::parse(in);
  if (edit) edit(scenario);
  SimOptions options;
  options.scenario = scenario_file;
  std::ofstream(options.scenario) << scenario.dump();
  if (!sim.Start(options)) return false;
  setenv("VELTRANO_EXTRA_CA_FILE", sim.ca_path().c_str(), 1);
  // Primary and backup discovery both point at the same simulator, so a fall-back also reaches it.
  SetSettingPlainString("DiscoveryPrimaryUrl", sim.HttpUrl(""));
  SetSettingPlainString("DiscoveryBackupUrl", sim.HttpUrl(""));
  // The user accepted the current privacy policy in an earlier sign-in.
  SetSettingString("PrivacyVersion", "newest");
  return true;
}

}  // namespace veltrano::testing
