// The statistics thread: one per tunnel, it reads the tunnel's byte counters every two seconds
// and hands them to the notify window (WM_USER+6 code 0, sent), watches the tunnel's health and
// runs the heartbeat. Its exit code is the loop result: 2 when the tunnel was lost or the
// orchestrator ended the session (the engine's loop_end_cause says which), 0 otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/ConnectWorker.h"
#include "platform/MessageSink.h"

namespace veltrano {

// Loop results (exit codes of the statistics thread).
inline constexpr uint32_t kLoopResultStopped = 0;
inline constexpr uint32_t kLoopResultLost = 2;

// From this pass on, counters of a stalled datapath are sent as code 3 instead of 0.
inline constexpr int64_t kStalledReportPass = 31;

// The loops' waits. The event waits are real time; the two measured stretches go through the
// platform clock so tests can move it.
struct StatisticsWaits {
  std::chrono::milliseconds agent_event{500};      // datapath: the agent's disconnection event
  std::chrono::milliseconds datapath_stop{1500};   // datapath: the loop-stop event
  std::chrono::milliseconds dialer_stop{2000};     // dialer: the loop-stop event
  std::chrono::milliseconds address_event{200};    // a pending address-change notification
  std::chrono::milliseconds change_settle{15000};  // clock: an address change must outlast this
  std::chrono::milliseconds resolve_delay{2000};   // clock: before the heartbeat host is resolved
};

StatisticsWaits CurrentStatisticsWaits();
// Tests shorten the waits; a loop reads them when it starts.
void SetStatisticsWaits(const StatisticsWaits& waits);

// The thread's body: the loop of *mode (1, 2 dialer; 0 datapath; anything else intranet). Null
// `mode` reads the engine's connection mode.
uint32_t StatisticsThreadBody(std::atomic<uint32_t>* mode, MessageSink* sink);

// The loops themselves, with the values of the connect they watch (LastConnectValues() in the
// thread body).
uint32_t DatapathLoop(MessageSink* sink, const ConnectValues& values);
uint32_t DialerLoop(uint32_t mode, MessageSink* sink, const ConnectValues& values);

// The counters now, for CheckStatus: the dispatch's status in mode 0, else the interface table
// row "ZORVIK" (the last one when there are several). False (both 0) when they cannot be read.
bool ReadTunnelCounters(uint32_t mode, int64_t& sent, int64_t& received);

// "sent,received" in decimal.
std::string FormatCounters(int64_t sent, int64_t received);

}  // namespace veltrano
