/*
 * Answers service queries by name with Linux checks. Names are matched case-insensitively against
 * a fixed set, and unknown names get kErrorServiceDoesNotExist at the OpenService step. State
 * comes from helper reachability, the TUN device, or a fixed Running. Start and restart both call
 * the helper daemon and turn its HRESULT into a system error code.
 */
#include "platform/linux/LinuxServiceControl.h"

#include <strings.h>
#include <sys/stat.h>

#include <vector>

#include "platform/HResults.h"
#include "platform/linux/HelperConnection.h"

namespace veltrano::platform {

namespace {

constexpr const char* kWindowsOnly[] = {"BFE", "IKEEXT", "RasMan", "PolicyAgent"};

// strcasecmp ignores ASCII case, so "bfe" matches "BFE".
bool Named(const std::string& name, const char* wanted) {
  return strcasecmp(name.c_str(), wanted) == 0;
}

bool Known(const std::string& name) {
  if (Named(name, "TunnelHelperService") || Named(name, "nrdnet")) return true;
  for (const char* windows_only : kWindowsOnly)
    if (Named(name, windows_only)) return true;
  return false;
}

bool TunDeviceOffered() {
  struct stat info;
  // Only checks that /dev/net/tun is a character device; it is not opened.
  return stat("/dev/net/tun", &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

LinuxServiceControl::LinuxServiceControl(std::string helper_socket)
    : helper_socket_(std::move(helper_socket)) {}

std::optional<ServiceState> LinuxServiceControl::QueryState(const std::string& name,
                                                            ServiceError* error) {
  if (!Known(name)) {
    if (error) *error = {ServiceStep::OpenService, kErrorServiceDoesNotExist};
    return std::nullopt;
  }
  // Known names clear any earlier error.
  if (error) *error = {};
  if (Named(name, "TunnelHelperService"))
    return SocketTunnelHelper(helper_socket_).Reachable() ? ServiceState::Running
                                                          : ServiceState::Stopped;
  if (Named(name, "nrdnet"))
    return TunDeviceOffered() ? ServiceState::Running : ServiceState::Stopped;
  // Only the Windows-only names reach here.
  return ServiceState::Running;
}

std::optional<ServiceStartType> LinuxServiceControl::QueryStartType(const std::string& name,
                                                                    ServiceError* error) {
  if (!Known(name)) {
    if (error) *error = {ServiceStep::OpenService, kErrorServiceDoesNotExist};
    return std::nullopt;
  }
  if (error) *error = {};
  return ServiceStartType::Auto;
}

uint32_t LinuxServiceControl::StartService(const std::string& name) { return RestartService(name); }

uint32_t LinuxServiceControl::RestartService(const std::string& name) {
  std::vector<std::string> outputs;
  const HResult result = CallHelper(helper_socket_.empty() ? HelperSocketPath() : helper_socket_,
                                    "RestartService", {name}, outputs);
  // A non-negative HRESULT is success (0). Otherwise 0x80070005 gives 5, while 0x80004005, outside
  // the 0x8007 family, gives 31.
  if (result >= 0) return 0;
  // A system code travels in the low word of its HRESULT; anything else is a general failure.
  return (static_cast<uint32_t>(result) & 0xFFFF0000u) == 0x80070000u
             ? static_cast<uint32_t>(result) & 0xFFFF
             : 31;  // ERROR_GEN_FAILURE
}

}  // namespace veltrano::platform
