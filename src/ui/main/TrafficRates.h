// The traffic rates of the home page: two byte counters every sample, turned into smoothed bit
// rates. Sample times come from a monotonic clock, so a clock change never makes a rate jump.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano::ui {

struct TrafficHistory {
  int64_t last_sent = 0;
  int64_t last_received = 0;
  int64_t last_ms = 0;  // 0: no previous sample
  uint64_t smoothed_sent = 0;
  uint64_t smoothed_received = 0;
};

enum class SampleResult {
  kIgnored,  // not "sent,received"
  kReset,    // first sample or less than a second after the last: "0.0", rates reset
  kRates,    // smoothed rates updated
};

// Adds the sample "sent,received" taken at `now_ms`: per counter the bits per second since the
// last sample (negative as 0), then smoothed = sample / 8 + smoothed * 7 / 8.
SampleResult AddTrafficSample(TrafficHistory& history, const std::string& text, int64_t now_ms);

}  // namespace veltrano::ui
