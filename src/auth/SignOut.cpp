/*
 * Ends the saved session at the orchestrator. SignOutLogType picks the log type from the restart
 * command line. SignOut clears the stored token, then posts that type to a sign-out address
 * derived from the stored auth URL.
 */
#include "auth/SignOut.h"

#include "auth/LaunchArguments.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"

namespace veltrano {

int SignOutLogType(const std::string& command_line) {
  const LaunchArguments launch = ParseLaunchCommandLine(command_line);
  for (const char* reason : {"-noprocess", "-invalidToken", "-invalidAgentToken", "-invalidVersion",
                             "-invalidexpress", "-changepass", "-bussiness_change", "-kickoff"}) {
    // The first reason found returns at once. Every listed reason gives 2, so the order of the
    // list does not change the result.
    if (launch.HasReason(reason)) return 2;
  }
  return 1;
}

uint32_t SignOut(int log_type) {
  std::string auth_url = GetSettingString("AuthUrl");
  std::string token = GetSettingString("AuthToken");
  std::string customer_id = GetSettingString("CustomerId");
  // The token is cleared before any check or request, so it is gone even when nothing is sent or
  // the request fails.
  SetSettingString("AuthToken", "");
  if (auth_url.empty() || token.empty()) {
    WriteLog("Sign out: no session to end", kLogInfo);
    return 0;
  }
  std::string url = auth_url.substr(0, auth_url.rfind('/')) + "/signout";
  std::string serial = GetDeviceSerial();
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  uint32_t error = client.PostRequest(url, FormatText("{\"mobileActionLogType\":%d}", {log_type}),
                                      bytes, status, customer_id, "", true,
                                      "X-FH-AUTH-HEADER:" + token, "sn:" + serial, "type:windows");
  WriteLogF(kLogInfo, "Sign out: error code %u, status %u, response %s",
            {error, status, ResponseText(bytes)});
  // Example: error 0 with status 401 returns 401, and error 0 with status 200 returns 0.
  return error != 0 ? error : (status == 200 ? 0 : status);
}

}  // namespace veltrano
