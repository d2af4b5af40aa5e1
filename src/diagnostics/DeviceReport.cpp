/*
 * Locates the device-report shell script and asks the platform's tunnel helper to run it, with the
 * report file as its only argument. The search looks beside the program, then in the installed
 * share folder, then at the build-time path.
 */
#include "diagnostics/DeviceReport.h"

#include <sys/stat.h>

#include "build_config.h"
#include "diagnostics/DiagnosticBundle.h"
#include "diagnostics/ReportFile.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

}  // namespace

std::string DiagnosisScriptPath() {
  const std::string folder = InstallDirectory();
  // Beside the program in a build tree, in share/veltrano when installed.
  for (const std::string& candidate :
       {folder + "/" + kDiagnosisScriptName, folder + "/../share/veltrano/" + kDiagnosisScriptName}) {
    // An empty install directory would turn the candidates into root-relative paths, so both are
    // skipped then.
    if (!folder.empty() && IsRegularFile(candidate)) return candidate;
  }
  // The build-tree fallback is tried even when the install directory is unknown.
  if (IsRegularFile(VELTRANO_BUILD_DIAGNOSIS_SCRIPT)) return VELTRANO_BUILD_DIAGNOSIS_SCRIPT;
  return {};
}

bool WriteDeviceReport(const std::string& report_path) {
  const std::string script = DiagnosisScriptPath();
  if (script.empty()) {
    WriteLogF(kLogError, "The device report script %s was not found", {kDiagnosisScriptName});
    return false;
  }
  platform::TunnelHelper* helper = platform::CurrentPlatform().tunnel_helper;
  // Without a helper, a fixed failure HResult is used, so the error log below still records the
  // failure.
  const platform::HResult result = helper ? helper->RunScript(script, {report_path})
                                          : static_cast<platform::HResult>(0x80004005);
  // A negative HResult is a failure; zero or positive counts as success.
  if (result < 0) {
    WriteLogId(kLogError, 1124, {static_cast<uint32_t>(result), "RunScript"});
    return false;
  }
  return true;
}

}  // namespace veltrano
