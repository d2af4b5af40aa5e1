// The system's services for a Linux host: configured states and start types, by default every
// service running with automatic start. Read from the "services" section of the scenario
// (VELTRANO_STANDIN_SCENARIO); tests set them directly.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"
#include "platform/standin/ScenarioJson.h"

namespace veltrano::platform {

struct StandinService {
  bool exists = true;        // false: opening it fails with 1060
  uint32_t open_error = 0;   // opening it fails with this code (e.g. 5)
  uint32_t query_error = 0;  // the status and configuration queries fail with this code
  ServiceState state = ServiceState::Running;
  ServiceStartType start_type = ServiceStartType::Auto;
  uint32_t start_error = 0;  // starting it fails with this code
};

class StandinServiceControl : public ServiceControl {
 public:
  std::optional<ServiceState> QueryState(const std::string& name,
                                         ServiceError* error = nullptr) override;
  std::optional<ServiceStartType> QueryStartType(const std::string& name,
                                                 ServiceError* error = nullptr) override;
  // A disabled service does not start (1058); a missing one 1060. A started service runs.
  uint32_t StartService(const std::string& name) override;
  uint32_t RestartService(const std::string& name) override;

  void SetService(const std::string& name, const StandinService& service);
  StandinService Service(const std::string& name) const;
  // Opening the manager fails with this code (0: it opens).
  void SetManagerError(uint32_t code);
  // "start NAME" / "restart NAME" for every start or restart asked for, in order.
  std::vector<std::string> Actions() const;
  void Reset();

  // The scenario's "services" section and "serviceManagerError":
  //   "services": {"nrdnet": "stopped",
  //                "IKEEXT": {"state": "running", "startType": "disabled"},
  //                "TunnelHelperService": "missing"}
  // A service is a state text or an object with "state", "startType", "openError",
  // "queryError", "startError". States: running, stopped, startPending, stopPending, paused,
  // missing (does not exist), denied (opening it fails with 5). Start types: boot, system,
  // auto, demand, disabled. False with a reason for anything else (nothing is applied).
  bool Configure(const ScenarioValue& scenario, std::string* error);
  // Configure from VELTRANO_STANDIN_SCENARIO when set; problems go to standard error.
  void LoadFromEnvironment();

 private:
  static std::string Key(const std::string& name);
  // Null with `error` filled when the manager or the service cannot be opened.
  const StandinService* OpenLocked(const std::string& name, ServiceError* error) const;

  mutable std::mutex mutex_;
  std::map<std::string, StandinService> services_;  // lower-case name
  uint32_t manager_error_ = 0;
  std::vector<std::string> actions_;
};

}  // namespace veltrano::platform
