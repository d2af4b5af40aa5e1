// Sleep, resume and unlock from the login manager (logind) on the system bus: the Manager's
// PrepareForSleep(true) is Suspend, PrepareForSleep(false) Resume; this process's session's
// "LockedHint" property changing to false is Unlock, and so is its Unlock signal (logind's request
// to the screen lockers, kept as a second source).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/SessionEvents.h"

namespace veltrano::platform {

class LogindSessionEvents : public SessionEvents {
 public:
  // Null with a reason when there is no system bus or no login manager on it. Without a session
  // of its own (no XDG_SESSION_ID and none for this process), the subscription delivers sleep
  // and resume only. The handler runs on the subscription's thread; destroying the subscription
  // from inside the handler is not allowed.
  std::unique_ptr<Subscription> Subscribe(std::function<void(SessionEvent)> handler,
                                          std::string* reason) override;
};

}  // namespace veltrano::platform
