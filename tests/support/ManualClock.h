// A clock that moves only when told: SleepFor and Advance move both the wall clock and the
// steady clock. Sleepers do not block, so code that paces itself with SleepFor runs at once.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace veltrano::testing {

class ManualClock : public platform::Clock {
 public:
  ManualClock() : wall_start_(std::chrono::system_clock::now()) {}

  std::chrono::system_clock::time_point Now() override {
    std::lock_guard lock(mutex_);
    return wall_start_ + elapsed_;
  }
  std::chrono::steady_clock::time_point Steady() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point() + std::chrono::hours(1) + elapsed_;
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      elapsed_ += duration;
    }
    std::this_thread::yield();
  }
  void Advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
  }
  std::vector<std::chrono::milliseconds> Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  const std::chrono::system_clock::time_point wall_start_;
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace veltrano::testing
