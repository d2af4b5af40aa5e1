// ICMP echo on Linux: an unprivileged ICMP datagram socket (allowed for the groups in
// net.ipv4.ping_group_range), or a raw ICMP socket where the process may open one (root or
// CAP_NET_RAW). The datagram socket is tried first; the kernel then fills in the identifier and
// hands us only our own answers, and errors arrive on the socket's error queue.
#pragma once

#include "platform/IcmpEcho.h"

namespace veltrano::platform {

class SocketIcmpEcho : public IcmpEcho {
 public:
  enum class Kind {
    kAny,       // datagram, else raw
    kDatagram,  // only the unprivileged datagram socket
    kRaw,       // only the raw socket
  };
  explicit SocketIcmpEcho(Kind kind = Kind::kAny) : kind_(kind) {}
  // Null with the errno value of the last socket that could not be opened.
  std::unique_ptr<IcmpSession> Open(uint32_t& error) override;

 private:
  Kind kind_;
};

}  // namespace veltrano::platform
