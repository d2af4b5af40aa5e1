// The lock that keeps a "send code" button from sending again for 60 seconds. It reads the
// platform clock, so tests move time instead of waiting.
#pragma once

#include <chrono>

namespace veltrano {

inline constexpr std::chrono::seconds kCodeResendLock{60};

class ResendLock {
 public:
  explicit ResendLock(std::chrono::seconds period = kCodeResendLock) : period_(period) {}

  // Starts the lock and returns true when no lock runs; false (and nothing changes) while one
  // does.
  bool TryStart();
  // Whole seconds until another send is allowed, rounded up; 0 when unlocked.
  int SecondsLeft() const;
  bool Locked() const { return SecondsLeft() > 0; }
  // A failed send frees the button at once.
  void Release();

 private:
  std::chrono::seconds period_;
  bool running_ = false;
  std::chrono::steady_clock::time_point until_{};
};

}  // namespace veltrano
