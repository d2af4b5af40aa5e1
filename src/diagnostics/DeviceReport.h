// "device.log": the device's network facts from our script "diagnosis.sh" (operating system,
// kernel, addresses, routes, resolver, link state), run by the helper service with an argument
// vector: the script and the report file, nothing a shell would read as a command line.
#pragma once

#include <string>

namespace veltrano {

inline constexpr char kDiagnosisScriptName[] = "diagnosis.sh";

// The script beside the program, else the copy in the build tree; empty when neither exists.
std::string DiagnosisScriptPath();

// Asks the helper service to run the script with `report_path` as its one argument. False,
// logged, when there is no script or the service failed.
bool WriteDeviceReport(const std::string& report_path);

}  // namespace veltrano
