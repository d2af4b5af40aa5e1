// The orchestrator every client test talks to: zorvik-sim on the default scenario as the test
// changes it, trusted by the client and named as its discovery service.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "SimProcess.h"

namespace veltrano::testing {

// Writes the default scenario, changed by `edit` (may be empty), to `scenario_file`; starts
// `sim` with it; trusts its authority (VELTRANO_EXTRA_CA_FILE), stores it as the primary and
// backup discovery URL, and marks the current privacy policy as accepted. False when the
// simulator did not start.
bool StartSimForClient(SimProcess& sim, const std::string& scenario_file,
                       const std::function<void(nlohmann::json&)>& edit);

}  // namespace veltrano::testing
