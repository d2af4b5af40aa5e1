// One datapath run: the key pair, the WireGuard engine and its interface, the registration
// (on a thread of its own: it may be slow), and the tunnel's state as the dispatch commands and
// the agent events report it. Everything but the registration runs on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dispatch/ConnectionConfig.h"
#include "dispatch/DispatchOptions.h"
#include "dispatch/Registration.h"
#include "dispatch/WireGuardEngine.h"
#include "dispatch/WireGuardKeys.h"
#include "platform/linux/RouteTable.h"

namespace veltrano::dispatch {

enum class TunnelState { kRegistering, kConnecting, kConnected, kLost, kRejected, kStopped };

// The agent's two events as they go to subscribers.
inline constexpr char kEventConnected[] = "connected";
inline constexpr char kEventDisconnected[] = "disconnected";

class TunnelSession {
 public:
  using Clock = std::chrono::steady_clock;
  using EventSink = std::function<void(const char* event)>;

  TunnelSession(const DispatchOptions& options, EventSink events);
  ~TunnelSession();

  // Makes the key pair, starts the engine (the interface appears) and brings the link up.
  bool BringUp(std::string& message);
  // Starts registering (idempotent). `wake` is written to when an answer is there.
  void StartRegistration(int wake_fd);
  // Takes a registration answer, reads the engine and moves the state on. Called on every wake
  // and every half second.
  void Poll(Clock::time_point now);
  // Ends the tunnel: the engine and its interface go away. Idempotent.
  void Stop();

  TunnelState state() const { return state_; }
  std::string StatusText();
  // The event a new subscriber is owed for what already happened, else null.
  const char* CurrentEvent() const;

 private:
  void Apply(const Registration& registration);
  void Enter(TunnelState state, const char* event);
  void RouteEndpointOutside(const std::string& endpoint);

  const DispatchOptions& options_;
  EventSink events_;
  ConnectionConfig config_;
  std::optional<WireGuardKeyPair> keys_;
  WireGuardEngine engine_;
  int ifindex_ = 0;
  TunnelState state_ = TunnelState::kStopped;

  std::thread registering_;
  std::atomic<bool> cancel_{false};
  std::mutex answer_mutex_;
  std::optional<Registration> answer_;  // set by the registering thread

  // The host route that keeps the tunnel's own packets to the server out of the tunnel.
  std::optional<platform::Ipv4Route> endpoint_route_;

  uint64_t last_rx_ = 0;
  Clock::time_point last_heard_{};
};

}  // namespace veltrano::dispatch
