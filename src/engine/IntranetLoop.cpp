#include "engine/IntranetLoop.h"

#include <chrono>

#include "engine/EngineState.h"

namespace veltrano {

// First cut: waits for the loop-stop event; the heartbeat and the address watch follow.
uint32_t IntranetLoop(MessageSink*) {
  while (!Engine().loop_stop_event.Wait(std::chrono::milliseconds(2000))) {
  }
  return 0;
}

void RequestIntranetAddressRecheck() {}

}  // namespace veltrano
