/*
 * Runs one tunnel from start to stop. BringUp makes the keys and the engine's interface, and
 * StartRegistration runs Register on a worker thread. Poll, on the caller's thread, takes the
 * worker's answer, configures the peer and the address, then watches the engine's peer counters to
 * move the state on. The worker and the caller share only answer_, under answer_mutex_, and
 * cancel_; the worker wakes the caller by writing one byte to the given descriptor. BringUp must
 * succeed first, because StartRegistration does nothing unless the state is kRegistering; Stop
 * joins the worker before ending the engine and removing the server route.
 */
#include "dispatch/TunnelSession.h"

#include <unistd.h>

#include <cstring>

#include "dispatch/DispatchLog.h"
#include "platform/linux/RouteTable.h"

namespace veltrano::dispatch {

namespace {

// Registering and connecting both read CONNECTING to clients; kStopped falls through to
// DISCONNECTED.
const char* StateName(TunnelState state) {
  switch (state) {
    case TunnelState::kRegistering:
    case TunnelState::kConnecting:
      return "CONNECTING";
    case TunnelState::kConnected:
      return "CONNECTED";
    case TunnelState::kLost:
      return "LOST";
    case TunnelState::kRejected:
      return "REJECTED";
    case TunnelState::kStopped:
      break;
  }
  return "DISCONNECTED";
}

}  // namespace

TunnelSession::TunnelSession(const DispatchOptions& options, EventSink events)
    : options_(options),
      events_(std::move(events)),
      engine_(options.engine, options.interface, options.engine_socket_dir) {}

TunnelSession::~TunnelSession() { Stop(); }

bool TunnelSession::BringUp(std::string& message) {
  if (!LoadConnectionConfig(options_.config_path, config_, message)) return false;
  keys_ = MakeWireGuardKeyPair();
  if (!keys_) {
    message = "Cannot make a WireGuard key pair";
    return false;
  }
  // Refuses to run when the interface already exists, so an interface left behind is never taken
  // over.
  if (platform::RouteTable::LinkIndex(options_.interface) > 0) {
    message = "The interface " + options_.interface + " exists already";
    return false;
  }
  if (!engine_.Start(message)) return false;
  // listen_port=0 leaves the choice of UDP port to the engine.
  if (engine_.Set("private_key=" + KeyToHex(keys_->private_key) + "\nlisten_port=0\n", message) !=
      0) {
    // Stop ends the engine, and the interface goes with it.
    Stop();
    return false;
  }
  // Looked up again because the interface exists only now that the engine has started; a value of
  // 0 or less gives ENODEV below.
  ifindex_ = platform::RouteTable::LinkIndex(options_.interface);
  platform::RouteTable links;
  if (int rc = ifindex_ > 0 ? links.SetLinkUp(ifindex_) : ENODEV; rc != 0) {
    message = "Cannot bring " + options_.interface + " up: " + std::strerror(rc);
    Stop();
    return false;
  }
  // Set only after every step has succeeded, since StartRegistration runs only in this state.
  state_ = TunnelState::kRegistering;
  Log(LogPriority::kInfo, "Interface " + options_.interface + " up (WireGuard engine pid " +
                              std::to_string(engine_.pid()) + ")");
  return true;
}

void TunnelSession::StartRegistration(int wake_fd) {
  // A second call while the worker runs, or after the state has moved past registering, does
  // nothing.
  if (registering_.joinable() || state_ != TunnelState::kRegistering) return;
  cancel_ = false;
  registering_ = std::thread([this, wake_fd] {
    // The pause below is slept in 50 ms slices so that a cancel is seen quickly; Stop's join then
    // waits about one slice, or for the Register call in flight.
    const std::chrono::seconds pause(options_.retry_after_s);
    while (!cancel_.load()) {
      Registration result = Register(config_, keys_->public_key, cancel_);
      // A cancelled round posts nothing and writes no wake byte.
      if (cancel_.load()) return;
      const bool done = result.outcome != RegistrationOutcome::kFailed;
      if (!done) Log(LogPriority::kWarning, "Registration failed: " + result.message);
      {
        // Only the latest answer is kept; a failed answer that Poll has not yet taken is replaced
        // by the next one.
        std::lock_guard lock(answer_mutex_);
        answer_ = std::move(result);
      }
      const char byte = 1;
      [[maybe_unused]] ssize_t n = write(wake_fd, &byte, 1);
      // Both registered and rejected end the worker; only kFailed leads to another round.
      if (done) return;
      // Every server failed: try the round again after a pause, until stopped.
      for (auto waited = std::chrono::milliseconds(0); waited < pause && !cancel_.load();
           waited += std::chrono::milliseconds(50))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

void TunnelSession::Enter(TunnelState state, const char* event) {
  // Entering the current state again sends no event.
  if (state_ == state) return;
  // Registered, waiting for the first handshake: still CONNECTING to whoever asks.
  if (std::string(StateName(state_)) != StateName(state))
    Log(state == TunnelState::kConnected ? LogPriority::kInfo : LogPriority::kWarning,
        std::string("Tunnel ") + StateName(state_) + " -> " + StateName(state));
  state_ = state;
  // Apply moves to kConnecting with no event, so subscribers first hear "connected" after the
  // handshake.
  if (event && events_) events_(event);
}

void TunnelSession::Apply(const Registration& registration) {
  // Final: the worker has stopped on kRejected, so no retry follows.
  if (registration.outcome == RegistrationOutcome::kRejected) {
    Log(LogPriority::kError, registration.message);
    Enter(TunnelState::kRejected, kEventDisconnected);
    return;
  }
  // A kFailed answer leaves the state at kRegistering while the worker retries.
  if (registration.outcome != RegistrationOutcome::kRegistered) return;  // still trying
  std::string message;
  const std::string peer = "replace_peers=true\npublic_key=" + KeyToHex(registration.server_key) +
                           "\nendpoint=" + registration.endpoint +
                           "\npersistent_keepalive_interval=" +
                           std::to_string(registration.keepalive) +
                           "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n";
  platform::RouteTable links;
  int rc = engine_.Set(peer, message);
  if (rc == 0) {
    rc = links.AddAddress(ifindex_, registration.address, registration.prefix_length);
    // An address that is already present counts as success.
    if (rc == EEXIST) rc = 0;
    if (rc != 0) message = std::string("Cannot give the interface its address: ") + std::strerror(rc);
  }
  // On failure the state stays kRegistering, even though the peer may already be set.
  if (rc != 0) {
    Log(LogPriority::kError, message);
    return;
  }
  // A failure to add this route is only logged, and the tunnel still moves on to kConnecting.
  RouteEndpointOutside(registration.endpoint);
  Log(LogPriority::kInfo, "Registered with " + registration.server + ": tunnel address " +
                              platform::FormatIPv4(registration.address) + "/" +
                              std::to_string(registration.prefix_length) + ", server " +
                              registration.endpoint);
  Enter(TunnelState::kConnecting, nullptr);
}

void TunnelSession::RouteEndpointOutside(const std::string& endpoint) {
  // The text before the last colon of "a.b.c.d:port" becomes the route's destination.
  const auto host = platform::ParseIPv4Prefix(endpoint.substr(0, endpoint.rfind(':')));
  platform::RouteTable routes;
  const auto gateway = routes.DefaultRoute(ifindex_);
  if (!host || !gateway) {
    Log(LogPriority::kWarning, "No default route outside the tunnel for its server");
    return;
  }
  platform::Ipv4Route route;
  route.destination = *host;
  route.gateway = gateway->gateway;
  route.ifindex = gateway->ifindex;
  const int rc = routes.AddRoute(route);
  if (rc == 0) endpoint_route_ = route;  // an existing route is someone else's: left alone
  else if (rc != EEXIST)
    Log(LogPriority::kWarning, "Cannot route the server outside the tunnel: " +
                                   std::string(std::strerror(rc)));
}

void TunnelSession::Poll(Clock::time_point now) {
  std::optional<Registration> answer;
  {
    std::lock_guard lock(answer_mutex_);
    // swap empties answer_, so each answer is taken only once.
    answer.swap(answer_);
  }
  // An answer that arrives after the state has left kRegistering is dropped.
  if (answer && state_ == TunnelState::kRegistering) Apply(*answer);

  // Poll never moves out of kLost, kRejected or kStopped.
  if (state_ != TunnelState::kConnecting && state_ != TunnelState::kConnected) return;
  if (!engine_.Alive()) {
    Log(LogPriority::kError, "The WireGuard engine ended");
    Enter(TunnelState::kLost, kEventDisconnected);
    return;
  }
  PeerState peer;
  // A failed read skips this round and leaves the state as it is.
  if (engine_.ReadPeer(peer) != 0) return;
  if (state_ == TunnelState::kConnecting) {
    if (peer.last_handshake_sec <= 0) return;
    // The counters at the first handshake become the baseline for loss detection.
    last_rx_ = peer.rx_bytes;
    last_heard_ = now;
    Enter(TunnelState::kConnected, kEventConnected);
    return;
  }
  if (peer.rx_bytes != last_rx_) {
    last_rx_ = peer.rx_bytes;
    last_heard_ = now;
  } else if (now - last_heard_ > std::chrono::seconds(options_.lost_after_s)) {
    Enter(TunnelState::kLost, kEventDisconnected);
  }
}

void TunnelSession::Stop() {
  // The worker is cancelled and joined first, so it never runs past Stop.
  cancel_ = true;
  if (registering_.joinable()) registering_.join();
  engine_.Stop();
  ifindex_ = 0;
  if (endpoint_route_) {
    platform::RouteTable routes;
    // Only a route that this session added is deleted.
    routes.DeleteRoute(*endpoint_route_);
    endpoint_route_.reset();
  }
  // Logs only once, however often Stop is called; the destructor calls it too.
  if (state_ != TunnelState::kStopped) {
    Log(LogPriority::kInfo, "Tunnel stopped");
    state_ = TunnelState::kStopped;
  }
}

std::string TunnelSession::StatusText() {
  std::string text = "Dispatch: zorvik-dispatch (WireGuard)\nState: ";
  text += StateName(state_);
  text += "\n";
  // No counters are shown once stopped or rejected.
  if (state_ == TunnelState::kStopped || state_ == TunnelState::kRejected) return text;
  platform::LinkCounters counters;
  platform::RouteTable links;
  // The counters come from the link itself; the line is left out when the interface is gone or the
  // read fails.
  if (ifindex_ > 0 && links.ReadLinkCounters(ifindex_, counters) == 0)
    text += "Tunnel(txbytes/rxbytes/txpkts/rxpkts): " + std::to_string(counters.tx_bytes) + "," +
            std::to_string(counters.rx_bytes) + "," + std::to_string(counters.tx_packets) + "," +
            std::to_string(counters.rx_packets) + "\n";
  return text;
}

// Registering and connecting give null, because no event has been sent for either.
const char* TunnelSession::CurrentEvent() const {
  switch (state_) {
    case TunnelState::kConnected:
      return kEventConnected;
    case TunnelState::kLost:
    case TunnelState::kRejected:
      return kEventDisconnected;
    default:
      return nullptr;
  }
}

}  // namespace veltrano::dispatch
