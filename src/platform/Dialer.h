// The system dialer (remote access): phonebook entries, their stored credentials, dialling,
// hanging up, connection status and the per-interface byte counters of the dial-up interface.
// Codes are the remote-access system's own (0 success); flag values follow its entry record, so
// callers and phonebooks speak the same numbers on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::platform {

// System codes the callers look at.
inline constexpr uint32_t kDialErrorInvalidHandle = 6;     // the connection is gone
inline constexpr uint32_t kDialErrorBufferTooSmall = 603;  // list query: room needed
inline constexpr uint32_t kDialErrorCannotOpenPhonebook = 621;
inline constexpr uint32_t kDialErrorEntryNotFound = 623;
inline constexpr uint32_t kDialErrorInvalidParameter = 87;

// Entry record values.
inline constexpr uint32_t kDialEntryTypeVpn = 2;
inline constexpr uint32_t kDialProtocolIPv4 = 0x00000004;
inline constexpr uint32_t kDialEncryptionOptional = 3;
inline constexpr uint32_t kDialVpnStrategyL2tpOnly = 3;
inline constexpr char kDialDeviceTypeVpn[] = "vpn";
// Options.
inline constexpr uint32_t kDialOptRemoteDefaultGateway = 0x00000010;
inline constexpr uint32_t kDialOptRequireEncryptedPassword = 0x00000400;
// Options 2.
inline constexpr uint32_t kDialOpt2UsePresharedKey = 0x00000010;
inline constexpr uint32_t kDialOpt2IPv4ExplicitMetric = 0x00010000;
inline constexpr uint32_t kDialOpt2DisableClassBasedStaticRoute = 0x00080000;
// Credentials mask.
inline constexpr uint32_t kDialCredentialsPresharedKey = 0x00000010;

// A phonebook entry's properties; a default-constructed record is the zero-filled one.
struct DialEntry {
  uint32_t entry_type = 0;
  uint32_t network_protocols = 0;
  uint32_t encryption_type = 0;
  std::string phone_number;  // the host to dial
  std::string device_type;
  uint32_t vpn_strategy = 0;
  uint32_t options = 0;
  uint32_t options2 = 0;
  uint32_t ipv4_interface_metric = 0;
  uint32_t network_outage_seconds = 0;
};

// Credentials stored with an entry. With the pre-shared-key mask the key travels in `password`.
struct DialCredentials {
  uint32_t mask = 0;
  std::string user_name;
  std::string password;
};

// What one dial uses; an empty phone number means the entry's own.
struct DialParams {
  std::string entry_name;
  std::string phone_number;
  std::string user_name;
  std::string password;
};

using DialHandle = uint64_t;  // 0: none

enum class DialState : uint32_t { Connecting = 0, Connected = 1, Disconnected = 2 };

struct DialConnection {
  DialHandle handle = 0;
  std::string entry_name;
  std::string device_type;
};

// One row of the system's interface table.
struct InterfaceCounters {
  std::string description;
  uint64_t in_octets = 0;
  uint64_t out_octets = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;

  virtual uint32_t GetEntryProperties(const std::string& phonebook, const std::string& entry_name,
                                      DialEntry& entry) = 0;
  // Creates or overwrites the entry.
  virtual uint32_t SetEntryProperties(const std::string& phonebook, const std::string& entry_name,
                                      const DialEntry& entry) = 0;
  virtual uint32_t SetCredentials(const std::string& phonebook, const std::string& entry_name,
                                  const DialCredentials& credentials) = 0;
  // Synchronous. `handle` is set whenever the system made one, also on failure.
  virtual uint32_t Dial(const std::string& phonebook, const DialParams& params,
                        DialHandle& handle) = 0;
  virtual uint32_t HangUp(DialHandle handle) = 0;
  // kDialErrorInvalidHandle once the connection has gone away.
  virtual uint32_t GetConnectStatus(DialHandle handle, DialState& state) = 0;
  // The active connections of every process. A first call with `capacity` 0 asks for the room:
  // kDialErrorBufferTooSmall and `needed` when there is at least one, else 0 and an empty list.
  virtual uint32_t EnumConnections(size_t capacity, std::vector<DialConnection>& connections,
                                   size_t& needed) = 0;
  virtual std::string ErrorString(uint32_t code) = 0;
  // Every interface of the system with its 64-bit octet counters.
  virtual uint32_t GetInterfaceTable(std::vector<InterfaceCounters>& rows) = 0;
};

}  // namespace veltrano::platform
