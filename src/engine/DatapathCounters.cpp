#include "engine/DatapathCounters.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include "engine/DispatchPipe.h"

namespace veltrano {

namespace {

constexpr std::string_view kStateTag = "State: ";
constexpr std::string_view kTunnelTag = "Tunnel(txbytes/rxbytes/txpkts/rxpkts): ";

bool StartsWith(const std::string& text, size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// One "%lld" conversion at `at`: leading white space, an optional sign, digits. Out-of-range
// values saturate as strtoll does. False when there are no digits.
bool ReadNumber(const std::string& text, size_t& at, int64_t& value) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  uint64_t magnitude = 0;
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

DatapathCounters ParseDatapathCounters(const std::string& status_text) {
  DatapathCounters counters;
  size_t pos = 0;
  for (;;) {
    if (!counters.connected) {
      const size_t state = status_text.find(kStateTag, pos);
      if (state == std::string::npos) break;
      if (StartsWith(status_text, state, "State: CONNECTED") ||
          StartsWith(status_text, state, "State: UP"))
        counters.connected = true;
      pos = state + kStateTag.size();
    }
    const size_t tunnel = status_text.find(kTunnelTag, pos);
    if (tunnel == std::string::npos) break;
    counters.found = true;
    size_t at = tunnel + kTunnelTag.size();
    int64_t tx = 0;
    int64_t rx = 0;
    // As sscanf "%lld,%lld": the second number only after the first and its comma.
    if (ReadNumber(status_text, at, tx) && at < status_text.size() && status_text[at] == ',') {
      ++at;
      ReadNumber(status_text, at, rx);
    }
    // Byte counts only grow: a negative one is a broken line, and a negative sum would show
    // as an absurd rate.
    counters.sent = SaturatingAdd(counters.sent, std::max<int64_t>(tx, 0));
    counters.received = SaturatingAdd(counters.received, std::max<int64_t>(rx, 0));
    pos = tunnel + kTunnelTag.size();
  }
  counters.stalled = counters.found && !counters.connected;
  return counters;
}

int32_t ReadDatapathCounters(DatapathCounters& counters) {
  counters = DatapathCounters();
  std::string text;
  const int32_t code = ProcessDispatchPipe().QueryStatus(text);
  if (code != 0) return code;
  counters = ParseDatapathCounters(text);
  return 0;
}

}  // namespace veltrano
