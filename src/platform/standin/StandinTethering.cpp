/*
 * Holds one HotspotQuery answer under a mutex and returns a copy on each Query. Tests replace it
 * with SetAnswer, and LoadFromEnvironment overlays the scenario's tethering section onto the
 * current answer.
 */
#include "platform/standin/StandinTethering.h"

#include <cstdio>

namespace veltrano::platform {

namespace {

HotspotQuery DefaultAnswer() {
  HotspotQuery answer;
  answer.has_profile = true;
  answer.connectivity_level = kConnectivityInternet;
  answer.manager_created = true;
  answer.hotspot_on = false;
  return answer;
}

}  // namespace

StandinTethering::StandinTethering() : answer_(DefaultAnswer()) {}

StandinTethering::StandinTethering(HotspotQuery answer) : answer_(answer) {}

HotspotQuery StandinTethering::Query() {
  std::lock_guard lock(mutex_);
  return answer_;
}

void StandinTethering::SetAnswer(HotspotQuery answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

bool StandinTethering::ParseConfig(const ScenarioValue& scenario, HotspotQuery& answer,
                                   std::string* error) {
  const ScenarioValue* section = scenario.Find("tethering");
  // A missing section is not an error: `answer` is left as it is.
  if (!section) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = "tethering." + why;
    return false;
  };
  if (!section->IsObject()) return fail(": expected an object");
  // Edits a copy, so a bad field later in the section leaves `answer` unchanged.
  HotspotQuery parsed = answer;
  for (const auto& [key, value] : section->Members()) {
    if (key == "profile" || key == "manager" || key == "on") {
      auto flag = value.Bool();
      if (!flag) return fail(key + ": expected true or false");
      (key == "profile"   ? parsed.has_profile
       : key == "manager" ? parsed.manager_created
                          : parsed.hotspot_on) = *flag;
    } else if (key == "connectivity") {
      auto number = value.Int();
      // The range is kConnectivityNone to kConnectivityInternet, checked before narrowing to
      // int32_t.
      if (!number || *number < kConnectivityNone || *number > kConnectivityInternet)
        return fail("connectivity: expected 0 to 3");
      parsed.connectivity_level = static_cast<int32_t>(*number);
    } else {
      return fail(key + ": unknown field");
    }
  }
  answer = parsed;
  return true;
}

void StandinTethering::LoadFromEnvironment() {
  ApplyScenarioFromEnvironment([this](const ScenarioValue& scenario, std::string* error) {
    // Starts from the current answer, so fields absent from the scenario keep their values.
    HotspotQuery parsed = Query();
    if (!ParseConfig(scenario, parsed, error)) return false;
    SetAnswer(parsed);
    return true;
  });
}

}  // namespace veltrano::platform
