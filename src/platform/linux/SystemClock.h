/*
 * Declares the Clock that reads the real system and steady clocks and really sleeps.
 */
#pragma once

#include "platform/Clock.h"

namespace veltrano::platform {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override;
  std::chrono::steady_clock::time_point Steady() override;
  void SleepFor(std::chrono::milliseconds duration) override;
};

}  // namespace veltrano::platform
