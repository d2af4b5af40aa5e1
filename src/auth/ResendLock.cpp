/*
 * Implements ResendLock on the platform's steady clock: TryStart sets a deadline one period ahead,
 * SecondsLeft rounds the remaining time up, and Release stops the lock.
 */
#include "auth/ResendLock.h"

#include "platform/Platform.h"

namespace veltrano {

namespace {

std::chrono::steady_clock::time_point Now() { return platform::CurrentPlatform().clock->Steady(); }

}  // namespace

bool ResendLock::TryStart() {
  if (Locked()) return false;
  until_ = Now() + period_;
  running_ = true;
  return true;
}

int ResendLock::SecondsLeft() const {
  if (!running_) return 0;
  auto left = until_ - Now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // For example, 59.2 s left reports 60.
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void ResendLock::Release() { running_ = false; }

}  // namespace veltrano
