// Time, behind an interface so tests need not wait for timers and sleeps.
#pragma once

#include <chrono>
#include <cstdint>

namespace veltrano::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual std::chrono::steady_clock::time_point Steady() = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

}  // namespace veltrano::platform
