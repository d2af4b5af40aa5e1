// The sign-in guard on Linux: a Unix-domain socket bound to the name "ZORVIKevent" in the
// abstract namespace (no file behind it). The kernel lets one socket hold a name at a time and
// frees the name when its holder ends, however it ends, so there is nothing on disk that a user
// could create first, replace by a link or a pipe, or leave behind; binding never waits.
// VELTRANO_SIGNIN_GUARD_NAME gives another name (tests run many copies side by side).
#pragma once

#include <mutex>
#include <string>

#include "platform/SignInGuard.h"

namespace veltrano::platform {

inline constexpr char kSignInGuardNameVariable[] = "VELTRANO_SIGNIN_GUARD_NAME";

class AbstractSocketSignInGuard : public SignInGuard {
 public:
  static constexpr char kDefaultName[] = "ZORVIKevent";

  // `name` empty: the variable above, else the default name.
  explicit AbstractSocketSignInGuard(std::string name = {});
  ~AbstractSocketSignInGuard() override;
  AbstractSocketSignInGuard(const AbstractSocketSignInGuard&) = delete;
  AbstractSocketSignInGuard& operator=(const AbstractSocketSignInGuard&) = delete;

  bool Take() override;
  void Release() override;
  bool Held() const override;

  static std::string DefaultName();

 private:
  std::string name_;
  mutable std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace veltrano::platform
