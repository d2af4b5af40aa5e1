// The heartbeat: while a tunnel is up the client reports to the orchestrator at the interval
// the connect answer gave ("HeartbeatUrl", "HeartbeatInterval") and carries out the actions of
// the answer. It runs inside the statistics loop of the mode (StatisticsLoops.h); the intranet
// mode's loop exists only for it (IntranetLoop.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/HttpClient.h"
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
  // One client for the loop's life: its connection and certificate store are reused, so a
  // heartbeat costs a request, not a new TLS set-up with the system's trust store loaded again.
  std::shared_ptr<CHttpClient> client;
};

HeartbeatLoop PrepareHeartbeat(uint32_t mode, MessageSink* sink);

// One pass of a mode loop (datapath, dialer): the heartbeat when it is due, then its actions.
// nullopt: the loop goes on; otherwise the loop ends with this result (0 or 2), having posted
// what it had to and recorded the cause in the engine's loop_end_cause.
std::optional<uint32_t> HeartbeatStep(HeartbeatLoop& loop);

// The parts of a heartbeat that the intranet loop shares with the mode loops.

// The orchestrator's interval is kept within these bounds (seconds).
inline constexpr int64_t kMinHeartbeatIntervalS = 1;
inline constexpr int64_t kMaxHeartbeatIntervalS = 3600;
// HTTP time-outs (connect and receive) of the heartbeat request.
inline constexpr uint32_t kHeartbeatTimeoutMs = 4000;
inline constexpr uint32_t kIntranetHeartbeatTimeoutMs = 5000;

// Whether a heartbeat is due (now - last heartbeat > interval, on the platform clock); when it
// is, now becomes the last heartbeat time. Never due without a URL.
bool TakeHeartbeatTurn(const HeartbeatLoop& loop);

struct HeartbeatAnswer {
  uint32_t error = 0;   // transport error; 0 when an answer arrived
  uint32_t status = 0;  // HTTP status
  std::string body;
  std::string headers;  // raw answer headers
  bool ok() const { return error == 0 && status == 200; }
};

// Sends the heartbeat of the loop's mode: the intranet body and time-outs in mode 3.
HeartbeatAnswer SendHeartbeat(HeartbeatLoop& loop);

// The rule for a failed heartbeat: an error answer whose "code" is 401 (while no diagnosis runs)
// posts the 401 result code and ends the loop with 0; any other failure is passed over.
std::optional<uint32_t> HeartbeatRejected(const HeartbeatLoop& loop, const std::string& body);

// A 200 answer carrying the header "orch-logfile" starts the diagnostic upload.
void CheckLogRequest(const HeartbeatLoop& loop, const std::string& headers);

// Action 1: logs the reason (or numbered 1480), posts the kick-off and returns the loop result 2.
uint32_t KickOffSession(const HeartbeatLoop& loop, const std::string& reason);
// Action 4: logs the reason (or numbered 1481), posts the reconnect order and returns 0.
uint32_t ReconnectOrdered(const HeartbeatLoop& loop, const std::string& reason);

// "Action:%d list %s" with the object's secrets masked (the dialer modes' form has a colon).
void LogAction(const HeartbeatLoop& loop, int code, const std::string& object);
// "Action seq: %s" and the (masked) answer, when the sequence is not empty.
void LogActionSequence(const HeartbeatLoop& loop, const std::string& sequence,
                       const std::string& answer);

}  // namespace veltrano
