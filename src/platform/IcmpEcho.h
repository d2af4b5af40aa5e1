// ICMP echo ("ping") to an IPv4 address, as the network report sends it. Sessions stand for the
// Windows ICMP handle: opened once per report, used for its three echoes, closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace veltrano::platform {

// IP status codes of an echo, the numbers the Windows ICMP functions answer.
inline constexpr uint32_t kIpSuccess = 0;
inline constexpr uint32_t kIpDestNetUnreachable = 11002;
inline constexpr uint32_t kIpDestHostUnreachable = 11003;
inline constexpr uint32_t kIpDestProtocolUnreachable = 11004;
inline constexpr uint32_t kIpDestPortUnreachable = 11005;
inline constexpr uint32_t kIpRequestTimedOut = 11010;
inline constexpr uint32_t kIpBadRequest = 11011;
inline constexpr uint32_t kIpTtlExpiredTransit = 11013;
inline constexpr uint32_t kIpGeneralFailure = 11050;

struct IcmpEchoReply {
  uint32_t status = kIpGeneralFailure;
  std::string from;            // the replying address (dotted decimal) when answered
  uint32_t round_trip_ms = 0;  // when answered
};

class IcmpSession {
 public:
  virtual ~IcmpSession() = default;
  // One echo request to `address` (dotted decimal IPv4) with `payload` as its data; waits up
  // to `timeout` for the matching answer.
  virtual IcmpEchoReply Echo(const std::string& address, const std::string& payload,
                             std::chrono::milliseconds timeout) = 0;
};

class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;
  // A session, or null with the system's error in `error`.
  virtual std::unique_ptr<IcmpSession> Open(uint32_t& error) = 0;
};

// The system's text for an IP status ("Request timed out."); empty when it has none.
std::string IcmpStatusText(uint32_t status);

}  // namespace veltrano::platform
