/*
 * Backs the Clock interface with the standard library: wall time, monotonic time, and a sleep that
 * blocks the calling thread.
 */
#include "platform/linux/SystemClock.h"

#include <thread>

namespace veltrano::platform {

std::chrono::system_clock::time_point SystemClock::Now() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point SystemClock::Steady() { return std::chrono::steady_clock::now(); }

void SystemClock::SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace veltrano::platform
