// The project's own systemd units, restarted through systemd's D-Bus interface (sd-bus).
#pragma once

#include <string>

namespace veltrano::helper {

// True when systemd is the service manager of this machine.
bool SystemdRuns();

// Calls the manager's `method` ("RestartUnit", "StartUnit") for `unit` in mode "replace".
// 0, or a negative errno value; `detail` gets the bus's error text.
int CallUnitMethod(const char* method, const std::string& unit, std::string& detail);

}  // namespace veltrano::helper
