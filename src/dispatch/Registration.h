// Registration with the communication server: the session token, the device's identity and our
// WireGuard public key go to "https://<server>/api/datapath/v1/register"; the answer gives the
// server's key, its UDP endpoint, our tunnel address and the keepalive (docs/datapath.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dispatch/ConnectionConfig.h"
#include "dispatch/WireGuardKeys.h"

namespace veltrano::dispatch {

inline constexpr char kRegisterPath[] = "/api/datapath/v1/register";

enum class RegistrationOutcome { kRegistered, kRejected, kFailed };

struct Registration {
  RegistrationOutcome outcome = RegistrationOutcome::kFailed;
  WireGuardKey server_key{};
  std::string endpoint;  // "a.b.c.d:port"
  uint32_t address = 0;  // host byte order
  uint8_t prefix_length = 32;
  int keepalive = 25;
  std::string server;   // the server that answered
  std::string message;  // why it failed (never the token)
};

// The URL of a server as the orchestrator names it ("host", "host:port" or an https URL); empty
// for anything else (the token never goes out over plain HTTP).
std::string RegistrationUrl(const std::string& server);

// Reads a 200 answer; kFailed with the reason when a field is missing or malformed.
Registration ParseRegistrationAnswer(const std::string& body);

// Each server in turn until one answers; a 401 is the orchestrator rejecting the token and ends
// the attempt at once. `cancel` is checked between servers.
Registration Register(const ConnectionConfig& config, const WireGuardKey& public_key,
                      const std::atomic<bool>& cancel);

}  // namespace veltrano::dispatch
