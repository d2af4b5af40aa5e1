// The sign-in guard on Linux: an advisory lock (flock) on a file in a folder every user sees,
// "/run/lock/ZORVIKevent.lock" (or "/tmp/ZORVIKevent.lock" when /run/lock is not writable;
// VELTRANO_SIGNIN_GUARD_FILE names another file).
// The kernel drops the lock when its holder ends, so a crashed copy leaves no stale guard.
// The file holds nothing; it is opened read-only, never followed through a link, never truncated.
#pragma once

#include <mutex>
#include <string>

#include "platform/SignInGuard.h"

namespace veltrano::platform {

class FlockSignInGuard : public SignInGuard {
 public:
  static constexpr char kFileName[] = "ZORVIKevent.lock";

  // `path` empty: the default above. Tests give their own file.
  explicit FlockSignInGuard(std::string path = {});
  ~FlockSignInGuard() override;
  FlockSignInGuard(const FlockSignInGuard&) = delete;
  FlockSignInGuard& operator=(const FlockSignInGuard&) = delete;

  bool Take() override;
  void Release() override;
  bool Held() const override;

  static std::string DefaultPath();

 private:
  std::string path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace veltrano::platform
