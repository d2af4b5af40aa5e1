// The dispatch's status text: counters never go negative or wrap, and the flags agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "engine/DatapathCounters.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const DatapathCounters counters = ParseDatapathCounters(text);
  fuzz::Require(counters.sent >= 0 && counters.received >= 0, "counters are not negative");
  if (!counters.found) {
    fuzz::Require(counters.sent == 0 && counters.received == 0, "no tunnel line, no bytes");
  }
  if (counters.stalled) {
    fuzz::Require(counters.found && !counters.connected, "stalled means lines without state");
  }
  return 0;
}
