// Stand-in for the system's mobile hotspot facts (the internet connection profile and its
// tethering manager), which only Windows has: answers from its configuration, by default the
// scenario's "tethering" section, and tests may change it while it is in use.
#pragma once

#include <mutex>
#include <string>

#include "platform/Tethering.h"
#include "platform/standin/ScenarioJson.h"

namespace veltrano::platform {

class StandinTethering : public Tethering {
 public:
  // Default: a profile with internet access, a manager, the hotspot off.
  StandinTethering();
  explicit StandinTethering(HotspotQuery answer);

  HotspotQuery Query() override;
  void SetAnswer(HotspotQuery answer);

  // The scenario's "tethering" section:
  //   {"profile": true, "connectivity": 3, "manager": true, "on": false}
  // (connectivity 0 none, 1 local access, 2 constrained internet, 3 internet). Absent fields keep
  // their values in `answer`; false with a reason for anything else.
  static bool ParseConfig(const ScenarioValue& scenario, HotspotQuery& answer, std::string* error);
  // Configures from VELTRANO_STANDIN_SCENARIO when set; problems go to standard error.
  void LoadFromEnvironment();

 private:
  mutable std::mutex mutex_;
  HotspotQuery answer_;
};

}  // namespace veltrano::platform
