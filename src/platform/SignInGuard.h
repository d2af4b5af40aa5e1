// The machine-wide sign-in guard: while one copy of the client on this machine (any user) holds
// it, copies of other users cannot sign in. Held until released or until the process ends.
#pragma once

namespace veltrano::platform {

class SignInGuard {
 public:
  virtual ~SignInGuard() = default;
  // True when this process holds the guard (already, or taken now); false while another
  // process holds it or it cannot be set up.
  virtual bool Take() = 0;
  // Gives the guard up (before the program starts itself again).
  virtual void Release() = 0;
  virtual bool Held() const = 0;
};

}  // namespace veltrano::platform
