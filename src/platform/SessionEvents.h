// Power and session notifications of the desktop session: the system going to sleep, waking up,
// and the user's session being unlocked.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Subscription.h"

namespace veltrano::platform {

enum class SessionEvent {
  Suspend,  // the system is about to sleep
  Resume,   // the system woke up
  Unlock,   // the user's session was unlocked
};

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // Delivers the events to `handler` on the source's own thread until the subscription is
  // destroyed. Null when the machine has no such source (no system bus, no login manager);
  // `reason` then says why.
  virtual std::unique_ptr<Subscription> Subscribe(std::function<void(SessionEvent)> handler,
                                                  std::string* reason) = 0;
};

}  // namespace veltrano::platform
