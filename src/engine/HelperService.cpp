/*
 * Thin wrappers that pass each engine request to the platform's tunnel helper. Every wrapper looks
 * the helper up anew through Helper(). When it is absent, the wrapper returns kHelperNotInstalled
 * without calling anything. Otherwise the helper's HRESULT passes through Checked, which logs
 * negative values and never changes them. Out-parameters are reset before the lookup, so callers
 * get empty values even when no helper exists.
 */
#include "engine/HelperService.h"

#include "engine/EngineAgentEvents.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

// Read from the current platform on every call, not cached, so each call sees the helper
// registered at that moment. A missing helper is logged on each call that finds it missing.
platform::TunnelHelper* Helper() {
  platform::TunnelHelper* helper = platform::CurrentPlatform().tunnel_helper;
  if (!helper) WriteLogId(kLogError, 293, {static_cast<uint32_t>(kHelperNotInstalled)});
  return helper;
}

// Only negative HRESULTs are logged; zero and positive success codes pass silently. The method
// name serves only the log line.
HResult Checked(const char* method, HResult result) {
  if (result < 0) WriteLogId(kLogError, 1124, {static_cast<uint32_t>(result), method});
  return result;
}

}  // namespace

HResult HelperSaveConnectionConfig(const std::string& comm_server, int32_t orch_id, int32_t cpe_id,
                                   int32_t customer_id, const std::string& token,
                                   const std::string& serial,
                                   const std::string& backup_comm_servers) {
  // The token and serial are left out of this debug line.
  WriteDebugLogF("orchId=%d,cpeId=%d,customerId=%d,comm=%s,backcommaddrs=%s",
                 {orch_id, cpe_id, customer_id, comm_server, backup_comm_servers});
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  // The final argument is always passed as an empty string.
  return Checked("SaveConnectionConfig",
                 helper->SaveConnectionConfig(comm_server, orch_id, cpe_id, customer_id, token,
                                              serial, backup_comm_servers, std::string()));
}

HResult HelperSaveFilterConfig(const std::string& filter_text) {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("SaveFilterConfig", helper->SaveFilterConfig(filter_text));
}

HResult HelperStartDataPath(const std::string& orch_hosts, bool hotspot_enabled, bool has_wireless,
                            const std::string& user_name, uint32_t ui_language,
                            platform::StartDataPathResult& result) {
  // Cleared first, so a missing helper leaves no stale message or flags in the caller's result.
  result = {};
  // Runs before the helper lookup, so the agent is attached even when the service then turns out
  // to be missing.
  AttachDatapathAgent();
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  // Commercial cryptography is never asked for.
  HResult answer = helper->StartDataPath(orch_hosts, hotspot_enabled, has_wireless, false,
                                         user_name, ui_language, result);
  // Logged before the HRESULT is checked, so a message appears for successes and failures alike.
  if (!result.message.empty()) WriteLog(result.message, result.severe ? kLogWarn : kLogInfo);
  return Checked("StartDataPath", answer);
}

HResult HelperStopDataPath(std::string& message) {
  // Cleared up front, like the StartDataPath result, so an absent helper yields an empty message.
  message.clear();
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("StopDataPath", helper->StopDataPath(message));
}

HResult HelperRunCommand(const std::string& command_line) {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("RunCommand", helper->RunCommand(command_line));
}

HResult HelperRepairService(uint32_t error_code) {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("RepairService", helper->RepairService(error_code));
}

HResult HelperGetHotspotIfIndex(int32_t& index, const std::string& input, std::string& message) {
  // Both outputs are reset first; callers read 0 as "no hotspot interface".
  index = 0;
  message.clear();
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("GetHotspotIfIndex", helper->GetHotspotIfIndex(index, input, message));
}

HResult HelperProduceNetctlLog(const std::string& first, const std::string& second) {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("ProduceNetctlLog", helper->ProduceNetctlLog(first, second));
}

HResult HelperAutoFixL2TPRegistry() {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("AutoFixL2TPRegistry", helper->AutoFixL2TPRegistry());
}

HResult HelperRestartService(const std::string& service_name) {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("RestartService", helper->RestartService(service_name));
}

HResult HelperDelFile(const std::string& path) {
  platform::TunnelHelper* helper = Helper();
  if (!helper) return kHelperNotInstalled;
  return Checked("DelFile", helper->DelFile(path));
}

}  // namespace veltrano
