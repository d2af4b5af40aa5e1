// A WireGuard key pair (Curve25519) made by OpenSSL. The private key stays in this process: it
// is only ever written to the engine's configuration socket, never logged or stored elsewhere.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace veltrano::dispatch {

using WireGuardKey = std::array<unsigned char, 32>;

struct WireGuardKeyPair {
  WireGuardKey private_key{};
  WireGuardKey public_key{};
  ~WireGuardKeyPair();  // wipes the private key
};

// A fresh pair from the system's random source; nullopt when OpenSSL cannot make one.
std::optional<WireGuardKeyPair> MakeWireGuardKeyPair();

// The engine's configuration interface spells keys as 64 lowercase hex digits, the registration
// request as base64.
std::string KeyToHex(const WireGuardKey& key);
std::string KeyToBase64(const WireGuardKey& key);
std::optional<WireGuardKey> KeyFromBase64(const std::string& text);

}  // namespace veltrano::dispatch
