// Calls into the local helper service's datapath object (platform TunnelHelper), with the
// logging every call gets: a missing service is the creation failure (numbered log 293), a
// failed method numbered log 1124 with its code and name. Each returns the service's HRESULT
// (negative = failure); the callers turn failures into their own result codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/TunnelHelper.h"

namespace veltrano {

using platform::HResult;

// The answer when no helper service is installed (REGDB_E_CLASSNOTREG).
inline constexpr HResult kHelperNotInstalled = static_cast<HResult>(0x80040154);

// Logs "orchId=%d,cpeId=%d,customerId=%d,comm=%s,backcommaddrs=%s" (never the token).
HResult HelperSaveConnectionConfig(const std::string& comm_server, int32_t orch_id, int32_t cpe_id,
                                   int32_t customer_id, const std::string& token,
                                   const std::string& serial,
                                   const std::string& backup_comm_servers);
HResult HelperSaveFilterConfig(const std::string& filter_text);
// Makes sure the agent's signals reach the engine's events first. A message in the answer is
// logged at WARN when the service marks it severe, else at INFO.
HResult HelperStartDataPath(const std::string& orch_hosts, bool hotspot_enabled, bool has_wireless,
                            const std::string& user_name, uint32_t ui_language,
                            platform::StartDataPathResult& result);
HResult HelperStopDataPath(std::string& message);
HResult HelperRunCommand(const std::string& command_line);
HResult HelperRepairService(uint32_t error_code);
HResult HelperGetHotspotIfIndex(int32_t& index, const std::string& input, std::string& message);
HResult HelperProduceNetctlLog(const std::string& first, const std::string& second);
HResult HelperAutoFixL2TPRegistry();
HResult HelperRestartService(const std::string& service_name);
HResult HelperDelFile(const std::string& path);

}  // namespace veltrano
