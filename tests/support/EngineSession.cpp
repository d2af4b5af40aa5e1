#include "EngineSession.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "ClientSim.h"
#include "api/EngineApi.h"
#include "engine/EngineState.h"
#include "engine/TunnelStart.h"
#include "foundation/SettingsStore.h"

namespace veltrano::testing {

using nlohmann::json;
using namespace std::chrono_literals;

EngineSession::EngineSession() = default;

// The engine state reset below runs even when Start failed or never ran, so a later session always
// begins at the Disconnected step with the counters at zero.
EngineSession::~EngineSession() {
  if (started_) {
    std::string message;
    Disconnect(&message);
    Exit();
    // The sink pointer is cleared here because `sink_` is a member that is destroyed right after
    // this body, and the engine must not keep pointing at it.
    SetEngineNotifySink(nullptr);
  }
  EngineState& e = Engine();
  e.CreateEvents();
  SetConnectionStep(ConnectionStep::Disconnected);
  e.connection_mode = 0;
  e.stop_requested = false;
  e.client_specified_mode = false;
  e.tunnel_failure_count = 0;
  e.last_heartbeat_ms = 0;
}

bool EngineSession::Start(const std::function<void(json&)>& edit, int heartbeat_interval) {
  // The default entry for the customer is written first and `edit` runs after it, so an edit can
  // replace or delete that connect entry.
  if (!StartSimForClient(sim_, scratch_.File("scenario.json"), [&](json& scenario) {
        scenario["connect"][std::to_string(kCustomerId)] = {
            {"mode", "NATIVE"}, {"answer", {{"heartbeatInterval", heartbeat_interval}}}};
        if (edit) edit(scenario);
      })) {
    std::cerr << "zorvik-sim did not start\n";
    return false;
  }
  platform::Platform p;
  p.dialer = &dialer_;
  if (daemon_helper_) {
    setenv("VELTRANO_DISPATCH_SOCKET", daemon_dispatch_socket_.c_str(), 1);
    p.tunnel_helper = daemon_helper_.get();
    p.route_helper = daemon_routes_.get();
    p.service_control = daemon_services_.get();
  } else {
    // In daemon mode `dispatch_` is never started; the socket path comes from UseHelperDaemon
    // instead.
    if (!dispatch_.Start()) {
      std::cerr << "zorvik-dispatch did not start\n";
      return false;
    }
    setenv("VELTRANO_DISPATCH_SOCKET", dispatch_.socket_path().c_str(), 1);
    platform::StandinTunnelHelperConfig config;
    config.dispatch_socket = dispatch_.socket_path();
    config.agent_delay = 100ms;
    helper_.SetConfig(config);
    p.tunnel_helper = &helper_;
    p.route_helper = &routes_;
  }
  scope_ = std::make_unique<ScopedPlatform>(p);

  SetAgentWaits(5s, 5s);
  SetGatewayPollWait(100ms);

  EngineState& e = Engine();
  e.CreateEvents();
  SetConnectionStep(ConnectionStep::Disconnected);
  // The product's own workers, as a host gets them.
  SetEngineHooks({});
  // Init must return 1 for success. `started_` is set only afterwards, so when Init fails the
  // destructor does not call Disconnect or Exit.
  if (Init(std::nullopt, std::nullopt) != 1) return false;
  started_ = true;
  SetEngineNotifySink(&sink_);
  std::string message;
  // A failed sign-in leaves `started_` true, so the destructor still disconnects and exits the
  // initialised engine.
  if (ValidateUser("acme", "alice", "Alice#2024", &message) != 0) {
    std::cerr << "sign-in failed: " << message << "\n";
    return false;
  }
  return true;
}

void EngineSession::UseHelperDaemon(const std::string& helper_socket,
                                    const std::string& dispatch_socket) {
  daemon_helper_ = std::make_unique<platform::SocketTunnelHelper>(helper_socket);
  daemon_routes_ = std::make_unique<platform::SocketRouteHelper>(helper_socket);
  daemon_services_ = std::make_unique<platform::LinuxServiceControl>(helper_socket);
  daemon_dispatch_socket_ = dispatch_socket;
}

// The condition is tested before the deadline, so a condition that is already true succeeds even
// with a zero bound. For example, with a 100 ms bound the condition is checked about six times
// before the call gives up.
bool EngineSession::WaitUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<RecordedRequest> EngineSession::RequestsTo(const std::string& path) const {
  return sim_.RequestsTo(path);
}

}  // namespace veltrano::testing
