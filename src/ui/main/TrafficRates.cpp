/*
 * Parses one "sent,received" sample of two byte counters, turns each counter's growth since the
 * previous sample into bits per second, and folds that into the smoothed rates stored in
 * TrafficHistory. The caller passes the same history with every sample, and the history holds all
 * state between calls.
 */
#include "ui/main/TrafficRates.h"

#include <charconv>

namespace veltrano::ui {

namespace {

// The sample is accepted only if the number fills the whole range. An empty range or a trailing
// character such as a space makes the whole sample kIgnored.
bool ParseCounter(const char* first, const char* last, int64_t& value) {
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last;
}

uint64_t Smooth(int64_t counter, int64_t previous, int64_t seconds, uint64_t smoothed) {
  const int64_t delta = counter - previous;
  // Bytes become bits per second. For example, a delta of 1000 bytes over 2 seconds gives 1000 * 8
  // / 2 = 4000. A counter that did not grow gives a sample of 0.
  const uint64_t sample = delta > 0 ? static_cast<uint64_t>(delta) * 8 / seconds : 0;
  // For example, a sample of 4000 and a smoothed value of 800 give 500 + 700 = 1200.
  return (sample >> 3) + smoothed * 7 / 8;
}

}  // namespace

SampleResult AddTrafficSample(TrafficHistory& history, const std::string& text, int64_t now_ms) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return SampleResult::kIgnored;
  int64_t sent = 0, received = 0;
  if (!ParseCounter(text.data(), text.data() + comma, sent) ||
      !ParseCounter(text.data() + comma + 1, text.data() + text.size(), received))
    return SampleResult::kIgnored;
  // Only whole seconds count: a gap of 1999 ms gives 1, and a gap of 999 ms gives 0, which resets
  // both rates.
  const int64_t seconds = history.last_ms != 0 ? (now_ms - history.last_ms) / 1000 : 0;
  SampleResult result = SampleResult::kReset;
  if (seconds > 0) {
    history.smoothed_sent = Smooth(sent, history.last_sent, seconds, history.smoothed_sent);
    history.smoothed_received =
        Smooth(received, history.last_received, seconds, history.smoothed_received);
    result = SampleResult::kRates;
  } else {
    history.smoothed_sent = history.smoothed_received = 0;
  }
  // The counters and the time are stored on every accepted sample, including a reset, so the next
  // sample measures from this one.
  history.last_sent = sent;
  history.last_received = received;
  history.last_ms = now_ms;
  return result;
}

}  // namespace veltrano::ui
