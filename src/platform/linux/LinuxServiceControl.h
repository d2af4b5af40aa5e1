// The services the engine checks, answered from their Linux equivalents: "TunnelHelperService"
// runs when the helper daemon answers, "nrdnet" (the datapath's network driver) when the kernel
// offers TUN devices. The Windows services without a Linux counterpart (the Base Filtering
// Engine, the IPsec keying modules, the remote access manager, the policy agent) count as
// running with automatic start, so their checks pass; any other name does not exist (1060).
#pragma once

#include <string>

#include "platform/ServiceControl.h"
#include "platform/linux/SocketTunnelHelper.h"

namespace veltrano::platform {

class LinuxServiceControl : public ServiceControl {
 public:
  // Empty: HelperSocketPath() at each query.
  explicit LinuxServiceControl(std::string helper_socket = {});

  std::optional<ServiceState> QueryState(const std::string& name,
                                         ServiceError* error = nullptr) override;
  std::optional<ServiceStartType> QueryStartType(const std::string& name,
                                                 ServiceError* error = nullptr) override;
  // Both go to the helper daemon's RestartService; the answer as a system error code.
  uint32_t StartService(const std::string& name) override;
  uint32_t RestartService(const std::string& name) override;

 private:
  std::string helper_socket_;
};

}  // namespace veltrano::platform
