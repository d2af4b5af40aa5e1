// The statistics loop of the intranet mode: no tunnel, so its only jobs are the heartbeat (with
// the intranet body and a failure time-out) and the watch of the client's address.
#pragma once

#include <cstdint>

#include "platform/MessageSink.h"

namespace veltrano {

// Runs until the loop-stop event, a heartbeat time-out or an action; returns the loop result
// (2 when the session is to be reconnected or was ended by the orchestrator, else 0).
uint32_t IntranetLoop(MessageSink* sink);

// The connectivity reaction asks the running intranet loop to check the address again.
void RequestIntranetAddressRecheck();

}  // namespace veltrano
