// A whole engine-interface session for tests and the stress program: zorvik-sim with a scenario
// built from the default one, the simulated dispatch process, the helper-service and route
// stand-ins, a private settings store, and a signed-in user - then Connect, heartbeats,
// orchestrator actions and Disconnect run for real.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "DispatchProcess.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "platform/linux/LinuxServiceControl.h"
#include "platform/linux/SocketRouteHelper.h"
#include "platform/linux/SocketTunnelHelper.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"

namespace veltrano::testing {

class EngineSession {
 public:
  // The tenant every session signs in to: "acme" (10086), user alice.
  static constexpr int64_t kCustomerId = 10086;

  EngineSession();
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Starts the processes with the default scenario plus `edit` (tenant 10086 connects in
  // datapath mode with heartbeats every `heartbeat_interval` seconds unless the edit says
  // otherwise), initialises the engine with the product's workers, and signs alice in.
  // False (with the reason on stderr) when something could not start.
  bool Start(const std::function<void(nlohmann::json&)>& edit = nullptr,
             int heartbeat_interval = 1);

  // Before Start: the helper service is the daemon listening on `helper_socket` (which starts the
  // dispatch process on `dispatch_socket` itself) instead of the stand-ins.
  void UseHelperDaemon(const std::string& helper_socket, const std::string& dispatch_socket);

  // Waits up to `bound` for `condition`, checking every 20 ms.
  static bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

  SimProcess& sim() { return sim_; }
  DispatchProcess& dispatch() { return dispatch_; }
  platform::StandinTunnelHelper& helper() { return helper_; }
  platform::StandinRouteHelper& routes() { return routes_; }
  // The dialer of the VCPE and DCPE modes; every call succeeds unless a scenario is set.
  platform::StandinDialer& dialer() { return dialer_; }
  RecordingSink& sink() { return sink_; }
  const IsolatedFoundation& world() const { return world_; }
  // Requests the simulator recorded for one path.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;

 private:
  IsolatedFoundation world_;
  TempDir scratch_;
  SimProcess sim_;
  DispatchProcess dispatch_;
  platform::StandinTunnelHelper helper_;
  platform::StandinRouteHelper routes_;
  platform::StandinDialer dialer_;
  std::unique_ptr<platform::SocketTunnelHelper> daemon_helper_;
  std::unique_ptr<platform::SocketRouteHelper> daemon_routes_;
  std::unique_ptr<platform::LinuxServiceControl> daemon_services_;
  std::string daemon_dispatch_socket_;
  RecordingSink sink_;
  std::unique_ptr<ScopedPlatform> scope_;
  bool started_ = false;
};

}  // namespace veltrano::testing
