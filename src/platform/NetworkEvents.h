// Changes of the machine's network: IPv4 address changes, which a statistics loop arms and waits
// for one at a time (as the system's address-change notification with an event), and
// connectivity changes, delivered to a handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Subscription.h"

namespace veltrano::platform {

class AddressChangeWatch {
 public:
  virtual ~AddressChangeWatch() = default;
  // Arms a notification: the next change of any IPv4 address (added, removed, changed) fires
  // it. False when notifications cannot be had; the caller then runs on without them.
  virtual bool Request() = 0;
  // True when an armed notification fired within `timeout`; the notification is then used up
  // (Request arms the next one).
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  // Whether a notification is armed and has not fired yet.
  virtual bool Pending() const = 0;
  // Disarms a pending notification.
  virtual void Cancel() = 0;
};

class NetworkEvents {
 public:
  virtual ~NetworkEvents() = default;
  virtual std::unique_ptr<AddressChangeWatch> WatchAddresses() = 0;
  // Calls `handler` on the source's own thread whenever connectivity may have changed (links and
  // addresses coming and going), until the subscription is destroyed. Null when the source is
  // unavailable.
  virtual std::unique_ptr<Subscription> OnConnectivityChanged(std::function<void()> handler) = 0;
};

}  // namespace veltrano::platform
