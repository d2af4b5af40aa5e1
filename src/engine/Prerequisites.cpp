/*
 * Checks the system prerequisites of the tunnel modes: machine registry values for IPsec, and the
 * state and start type of the services the modes depend on. Each check yields a flag or a result
 * code. Reads go through the current platform's registry and service-control objects. When either
 * object is missing, the preset Open or OpenManager step with file-not-found is what gets logged.
 * Repairs and restarts go to the helper service and count as done when its HRESULT is not
 * negative.
 */
#include "engine/Prerequisites.h"

#include <optional>

#include "engine/HelperService.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

constexpr uint32_t kErrorFileNotFound = 2;

// A DWORD of the machine hive; nullopt (logged) when it cannot be read.
std::optional<uint32_t> ReadMachineDword(const char* key, const char* value) {
  platform::MachineRegistry* registry = platform::CurrentPlatform().machine_registry;
  platform::RegistryError error{platform::RegistryStep::Open, kErrorFileNotFound};
  std::optional<uint32_t> read;
  if (registry) read = registry->ReadDword(key, value, &error);
  // The failed step picks the log detail: an open failure names the key, a query failure names the
  // value.
  if (!read) {
    if (error.step == platform::RegistryStep::Open)
      WriteDebugLogId(1587, {"RegOpenKeyEx ", key, error.code});
    else
      WriteDebugLogId(1587, {"RegQueryValueEx ", value, error.code});
  }
  return read;
}

platform::ServiceControl* Services() { return platform::CurrentPlatform().service_control; }

}  // namespace

// A value that cannot be read never blocks. A read prohibit value must be 0, and a read
// encapsulation value must be exactly 2. Example: prohibit 0 with encapsulation 1 fails; prohibit
// 0 with no encapsulation value passes.
bool IpsecPrerequisiteMet() {
  std::optional<uint32_t> prohibit = ReadMachineDword(kRasManParametersKey, kProhibitIpSecValue);
  if (prohibit && *prohibit != 0) return false;
  std::optional<uint32_t> encapsulation =
      ReadMachineDword(kPolicyAgentKey, kAssumeUdpEncapsulationValue);
  return !encapsulation || *encapsulation == 2;
}

// A failed query sets only query_failed and leaves running false, so callers can tell "not
// running" from "unknown".
ServiceRunState QueryServiceRunning(const std::string& name) {
  ServiceRunState result;
  platform::ServiceControl* services = Services();
  platform::ServiceError error{platform::ServiceStep::OpenManager, kErrorFileNotFound};
  std::optional<platform::ServiceState> state;
  if (services) state = services->QueryState(name, &error);
  if (!state) {
    result.query_failed = true;
    switch (error.step) {
      case platform::ServiceStep::OpenManager:
        WriteLogId(kLogError, 298, {error.code});
        break;
      case platform::ServiceStep::OpenService:
        WriteLogId(kLogError, 299, {name, error.code});
        break;
      case platform::ServiceStep::Query:
        WriteLogId(kLogError, 300, {name, error.code});
        break;
    }
    return result;
  }
  result.running = *state == platform::ServiceState::Running;
  // Any state other than running is logged with its numeric value.
  if (!result.running) WriteLogId(kLogError, 301, {name, static_cast<uint32_t>(*state)});
  return result;
}

// An unreadable start type counts as not disabled and is logged only at debug level, unlike in
// QueryServiceRunning.
bool IsServiceDisabled(const std::string& name) {
  platform::ServiceControl* services = Services();
  platform::ServiceError error{platform::ServiceStep::OpenManager, kErrorFileNotFound};
  std::optional<platform::ServiceStartType> type;
  if (services) type = services->QueryStartType(name, &error);
  if (!type) {
    switch (error.step) {
      case platform::ServiceStep::OpenManager:
        WriteDebugLogId(298, {error.code});
        break;
      case platform::ServiceStep::OpenService:
        WriteDebugLogId(299, {name, error.code});
        break;
      case platform::ServiceStep::Query:
        WriteDebugLogId(1310, {name, error.code});
        break;
    }
    return false;
  }
  return *type == platform::ServiceStartType::Disabled;
}

uint32_t CheckBaseFilteringEngine() {
  ServiceRunState bfe = QueryServiceRunning(kServiceBfe);
  // Only a status that was read and is not "running" stops the start.
  return !bfe.query_failed && !bfe.running ? kResultBfeNotRunning : kResultSuccess;
}

uint32_t CheckDatapathDriver(std::string& message) {
  // Unlike the BFE check, a failed query fails here too, since only a status read as running
  // succeeds.
  if (QueryServiceRunning(kServiceDatapathDriver).running) return kResultSuccess;
  message = kMsgDriverNotRunning;
  return kResultDriverNotRunning;
}

uint32_t CheckTunnelHelperService(std::string& message) {
  if (QueryServiceRunning(kServiceTunnelHelper).running) return kResultSuccess;
  message = kMsgHelperNotRunning;
  return kResultHelperNotRunning;
}

uint32_t CheckDcpeServices() {
  // Checked in order; a disabled IKEEXT is reported even when RasMan is disabled as well.
  if (IsServiceDisabled(kServiceIkeext)) return kResultIkeextDisabled;
  if (IsServiceDisabled(kServiceRasMan)) return kResultRasManDisabled;
  return kResultSuccess;
}

bool DialServicesNeedRepair() {
  // A status that cannot be read gives nothing the repair could act on.
  for (const char* name : {kServiceBfe, kServiceIkeext, kServiceRasMan}) {
    const ServiceRunState state = QueryServiceRunning(name);
    // Stops at the first service read as not running; services whose query failed are passed over.
    if (!state.query_failed && !state.running) return true;
  }
  return false;
}

// Any non-negative HRESULT, including positive success codes, counts as repaired.
bool RepairStoppedService(uint32_t error_code) { return HelperRepairService(error_code) >= 0; }

uint32_t RestartRemoteAccessService() {
  return HelperRestartService(kServiceRasMan) < 0 ? kResultRasManNotStarted : kResultSuccess;
}

bool FixIpsecRegistry() { return HelperAutoFixL2TPRegistry() >= 0; }

// Runs both the platform flush and the helper command regardless of the first outcome. The
// helper's result is only logged by Checked, and nothing is returned.
void FlushDnsCache() {
  platform::DnsResolverCache* cache = platform::CurrentPlatform().dns_cache;
  std::string detail;
  using Outcome = platform::DnsResolverCache::Outcome;
  Outcome outcome = cache ? cache->Flush(detail) : Outcome::Unavailable;
  switch (outcome) {
    case Outcome::Flushed:
      WriteDebugLog("DNS resolver cache flushed");
      break;
    case Outcome::Failed:
      WriteDebugLogF("Failed to flush the DNS resolver cache: %s", {detail});
      break;
    case Outcome::Unavailable:
      WriteDebugLogF("DNS resolver cache flush skipped: %s",
                     {detail.empty() ? std::string("no flush tool") : detail});
      break;
  }
  HelperRunCommand("ipconfig /flushdns");
}

}  // namespace veltrano
