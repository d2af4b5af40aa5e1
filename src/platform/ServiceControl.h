// The system's services, as the service control manager reports them: the IPsec services, the
// remote access connection manager, the Base Filtering Engine, the datapath driver and the
// helper service. Codes are the system's error codes (0 success).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltrano::platform {

enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

enum class ServiceStartType : uint32_t {
  Boot = 0,
  System = 1,
  Auto = 2,
  Demand = 3,
  Disabled = 4,
};

// Which call of a query failed.
enum class ServiceStep { OpenManager, OpenService, Query };

struct ServiceError {
  ServiceStep step = ServiceStep::OpenManager;
  uint32_t code = 0;
};

inline constexpr uint32_t kErrorAccessDenied = 5;              // ERROR_ACCESS_DENIED
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;  // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr uint32_t kErrorServiceDisabled = 1058;        // ERROR_SERVICE_DISABLED
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Service names are matched without regard to case, as the manager does.
  virtual std::optional<ServiceState> QueryState(const std::string& name,
                                                 ServiceError* error = nullptr) = 0;
  virtual std::optional<ServiceStartType> QueryStartType(const std::string& name,
                                                         ServiceError* error = nullptr) = 0;
  // Privileged: only the helper service starts services on the client's behalf.
  virtual uint32_t StartService(const std::string& name) = 0;
  virtual uint32_t RestartService(const std::string& name) = 0;
};

}  // namespace veltrano::platform
