// The mobile hotspot watch of the datapath mode: when the system's hotspot is turned on or off,
// the datapath is told which interface shares the connection.
#pragma once

#include "platform/MessageSink.h"

namespace veltrano {

// Compares the hotspot's state with `hotspot_on` (the loop's remembered state) and, when it
// changed, hands the hotspot interface to the dispatch and reports it to `sink` (WM_USER+19).
// Updates `hotspot_on`.
void HotspotCheck(bool& hotspot_on, MessageSink* sink);

}  // namespace veltrano
