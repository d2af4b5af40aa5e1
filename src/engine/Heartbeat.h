// The heartbeat: while a tunnel is up the client reports to the orchestrator at the interval
// the connect answer gave ("HeartbeatUrl", "HeartbeatInterval") and carries out the actions of
// the answer. It runs inside the statistics loop of the mode (StatisticsLoops.h); the intranet
// mode's loop exists only for it (IntranetLoop.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

// What one loop reads once at its start ("Prepare the heartbeat").
struct HeartbeatLoop {
  uint32_t mode = 0;            // ConnectionMode of the loop
  MessageSink* sink = nullptr;  // the notify window; null: none
  std::string url;              // "HeartbeatUrl"; empty: no heartbeats
  int64_t interval_ms = 10000;  // "HeartbeatInterval" x 1000
  std::string customer_id;      // "CustomerId"
  std::string token;            // "AuthToken"
};

HeartbeatLoop PrepareHeartbeat(uint32_t mode, MessageSink* sink);

// One pass of a mode loop (datapath, dialer): the heartbeat when it is due, then its actions.
// nullopt: the loop goes on; otherwise the loop ends with this result (0 or 2), having posted
// what it had to and recorded the cause in the engine's loop_end_cause.
std::optional<uint32_t> HeartbeatStep(HeartbeatLoop& loop);

}  // namespace veltrano
