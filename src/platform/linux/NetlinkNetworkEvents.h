// Address and connectivity changes from the kernel's routing netlink: an address watch is a
// socket on the IPv4 address group, armed by Request and read by Wait; connectivity changes
// (links and addresses coming and going) are read by a thread of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/NetworkEvents.h"

namespace veltrano::platform {

class NetlinkNetworkEvents : public NetworkEvents {
 public:
  // A burst of changes (an interface coming up brings its link and its addresses) reaches the
  // connectivity handler once, this long after the burst's last message.
  static constexpr std::chrono::milliseconds kSettle{300};
  // Changes that never pause (a flapping link) are reported at the latest this long after the
  // burst's first message, and then again per such span while they go on.
  static constexpr std::chrono::milliseconds kMaxSettle{3000};

  std::unique_ptr<AddressChangeWatch> WatchAddresses() override;
  std::unique_ptr<Subscription> OnConnectivityChanged(std::function<void()> handler) override;
};

}  // namespace veltrano::platform
