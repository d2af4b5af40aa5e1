// The disconnect worker: ends the tunnel of a DisconnectRequest (joins the statistics thread,
// hangs the dialer up or stops the datapath), notifies the orchestrator and reports WM_USER+13.
// The main window runs it on a thread of its own; the engine interface, the reconnect routine
// and the end-of-session worker run it synchronously.
#pragma once

#include <chrono>

#include "engine/EngineState.h"
#include "platform/MessageSink.h"

namespace veltrano {

// The worker's waits. The pause goes through the platform clock; the bound is a real wait for
// the statistics thread, which is left running when it does not end in time.
struct DisconnectWaits {
  // Lets the statistics loop see the loop-stop event before the tunnel goes away under it.
  std::chrono::milliseconds settle{1000};
  std::chrono::milliseconds statistics_bound{10000};
};

// Returns the previous waits. Tests shorten them; takes effect for workers started afterwards.
DisconnectWaits SetDisconnectWaits(DisconnectWaits waits);
DisconnectWaits CurrentDisconnectWaits();

// Runs the whole sequence on the caller's thread. `request.reason` may be rewritten to 7 by the
// notification (a kick-off in its answer). WM_USER+13 with the reason goes to `sink` unless the
// notification reported a rejected token itself. `sink` null: no window.
void RunDisconnectSequence(DisconnectRequest& request, MessageSink* sink);

}  // namespace veltrano
