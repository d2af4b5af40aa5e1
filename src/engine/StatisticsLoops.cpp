/*
 * Runs the statistics thread of a connected tunnel. StatisticsThreadBody picks the dialer loop,
 * the native datapath loop or the intranet loop by connection mode. Each loop steps the heartbeat,
 * waits on engine events with timeouts taken from the shared StatisticsWaits, reads byte counters
 * and sends them synchronously to the main window, and watches address changes. Exits that the
 * heartbeat step does not decide go through EndStatisticsLoop, which records the cause in the
 * engine state. ReadTunnelCounters does a single read of the same counters for either mode.
 */
#include "engine/StatisticsLoops.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/AdapterChange.h"
#include "engine/DatapathCounters.h"
#include "engine/DiagnosticUpload.h"
#include "engine/DialerTunnel.h"
#include "engine/DispatchPipe.h"
#include "engine/EngineState.h"
#include "engine/Heartbeat.h"
#include "engine/HotspotCheck.h"
#include "engine/IntranetLoop.h"
#include "engine/TunnelStart.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"
#include "session/OrchestratorUrls.h"

namespace veltrano {

namespace {

using std::chrono::milliseconds;

// The interface-table query's "insufficient buffer" answer: a table that cannot be had at all
// is reported with it.
constexpr uint32_t kErrorInsufficientBuffer = 122;

// Each loop run copies these waits once, when it is constructed, so SetStatisticsWaits only
// affects runs that start afterwards.
std::mutex g_loop_waits_mutex;
StatisticsWaits g_loop_waits;

// Uses the platform clock when one is set, so the settle timing follows the same clock as
// SleepOnClock; otherwise it uses the real steady clock.
std::chrono::steady_clock::time_point SteadyNow() {
  platform::Clock* clock = platform::CurrentPlatform().clock;
  return clock ? clock->Steady() : std::chrono::steady_clock::now();
}

void SleepOnClock(milliseconds duration) {
  // A zero or negative duration returns at once, without touching either clock.
  if (duration.count() <= 0) return;
  if (platform::Clock* clock = platform::CurrentPlatform().clock)
    clock->SleepFor(duration);
  else
    std::this_thread::sleep_for(duration);
}

void PostLoopMessage(MessageSink* sink, uint32_t message, uint64_t wparam, int64_t lparam = 0) {
  if (sink) sink->Post(message, wparam, lparam);
}

// The counters go out synchronously: the window has read them when this returns.
void SendCounters(MessageSink* sink, uint32_t code, int64_t sent, int64_t received) {
  if (sink) sink->Send(kWmTunnelEvent, code, 0, FormatCounters(sent, received));
}

// The host of a URL without user, port or IPv6 brackets; empty when there is none.
std::string HostOfUrl(const std::string& url) {
  std::string host = UrlHost(url);
  if (size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? std::string() : host.substr(1, close - 1);
  }
  if (size_t colon = host.find(':'); colon != std::string::npos) host.erase(colon);
  return host;
}

// The exports' counters are signed; an interface never counts that far, but it cannot wrap.
int64_t Signed(uint64_t octets) {
  // The value is clamped rather than cast: 2^63 + 5 octets becomes 9223372036854775807 instead of
  // a negative number.
  return static_cast<int64_t>(std::min<uint64_t>(octets, std::numeric_limits<int64_t>::max()));
}

bool DeviceHasWirelessInterface() {
  platform::SystemFacts* facts = platform::CurrentPlatform().system_facts;
  // No system facts, or an unknown answer, counts as no wireless interface, and that turns the
  // datapath loop's hotspot watch off.
  if (!facts) return false;
  return facts->HasWirelessInterface().value_or(false);
}

std::unique_ptr<platform::AddressChangeWatch> WatchAddresses() {
  platform::NetworkEvents* events = platform::CurrentPlatform().network_events;
  // Null when the platform has no network events; both loops check watch_ for null before using
  // it.
  return events ? events->WatchAddresses() : nullptr;
}

void LogLanAssignIp(const ConnectValues& values) {
  if (!values.lan_assign_ip.empty()) WriteLogId(kLogInfo, 334, {values.lan_assign_ip});
}

// The loop result with its cause recorded for the engine interface's monitor.
uint32_t EndStatisticsLoop(uint32_t result, LoopEndCause cause) {
  Engine().loop_end_cause = cause;
  return result;
}

uint32_t TunnelLost(MessageSink* sink, int64_t lparam = 0) {
  // lparam travels with kTunnelLost to the window; callers here leave it at 0.
  PostLoopMessage(sink, kWmTunnelEvent, kTunnelLost, lparam);
  return EndStatisticsLoop(kLoopResultLost, kLoopTunnelLost);
}

uint32_t Stopped() {
  WriteDebugLogId(1313);
  return EndStatisticsLoop(kLoopResultStopped, kLoopStopped);
}

// One run of the native datapath loop. It copies the connect values and the waits, so changes made
// elsewhere during the run do not reach it.
class DatapathLoopRun {
 public:
  DatapathLoopRun(MessageSink* sink, const ConnectValues& values)
      : sink_(sink), values_(values), waits_(CurrentStatisticsWaits()) {}

  uint32_t Run() {
    watch_ = WatchAddresses();
    // The address watch is armed for hotspot checks only when all four conditions hold. Request
    // asks for the first change notification.
    hotspot_watch_ = values_.hotspot_enabled && DeviceHasWirelessInterface() &&
                     !DatapathHotspot() && watch_ != nullptr;
    if (hotspot_watch_) watch_->Request();

    // Whatever way Body ends, including an end decided by the heartbeat, the pending watch is
    // cancelled and the dispatch pipe is closed afterwards.
    uint32_t result = Body();
    WriteLogId(kLogInfo, 338);
    if (watch_ && watch_->Pending()) watch_->Cancel();
    ProcessDispatchPipe().Close();
    return result;
  }

 private:
  uint32_t Body() {
    // Without the dispatch pipe the loop ends as a lost tunnel before any heartbeat work.
    if (ProcessDispatchPipe().Open() != 0) {
      WriteLogId(kLogError, 333);
      return TunnelLost(sink_);
    }

    HeartbeatLoop heartbeat =
        PrepareHeartbeat(static_cast<uint32_t>(ConnectionMode::Native), sink_);
    // An empty heartbeat host skips both the delay and the lookup.
    if (const std::string host = HostOfUrl(heartbeat.url); !host.empty()) {
      // Warms the resolver for the heartbeat; the answer itself is not needed.
      SleepOnClock(waits_.resolve_delay);
      std::string ignored;
      ResolveHostIPv4(host, ignored);
    }
    LogLanAssignIp(values_);

    bool hotspot_on = false;
    if (values_.hotspot_enabled) {
      int32_t index = 0;
      const int32_t error = ProcessDispatchPipe().GetHotspotIfIndex(index);
      WriteDebugLogId(1263, {index, error});
      if (error != 0) WriteLogF(kLogError, "Failed to get interface index, error code %d", {error});
      // The index is checked even when an error was logged; only a positive index posts the active
      // hotspot state.
      if (index > 0) PostLoopMessage(sink_, kWmHotspotState, kHotspotActive);
      hotspot_on = index > 0;
    }

    bool failed_once = false;
    bool change_seen = false;
    std::chrono::steady_clock::time_point change_time;
    EngineState& engine = Engine();
    // The pass count starts at 1 and is compared with kStalledReportPass, so a stalled flag is
    // reported only from that pass on.
    for (int64_t pass = 1;; ++pass) {
      // A value from the heartbeat step ends the loop as it is, without recording an end cause.
      if (std::optional<uint32_t> ended = HeartbeatStep(heartbeat)) return *ended;

      // Each wait runs to its full timeout when its event is unset, so one pass takes at least
      // agent_event plus datapath_stop. A disconnection outranks a stop that is signalled at the
      // same time.
      if (engine.disconnection_event.Wait(waits_.agent_event)) {
        WriteLogId(kLogError, 336);
        return TunnelLost(sink_);
      }
      if (engine.loop_stop_event.Wait(waits_.datapath_stop)) return Stopped();

      DatapathCounters counters;
      const int32_t code = ReadDatapathCounters(counters);
      if (code != 0) {
        // While the engine is stopped for sleep, failed reads are ignored and do not use up the
        // one tolerated failure.
        if (!engine.stopped_for_sleep) {
          // One failure is tolerated per loop (and looked into); the next one loses the tunnel.
          if (failed_once) {
            WriteDebugLogId(337, {code});
            return TunnelLost(sink_);
          }
          failed_once = true;
          ++engine.tunnel_failure_count;
          StartDiagnosticUpload(DiagnosticUploadKind::kOrchestratorRequested, sink_);
        }
      } else {
        // With kStalledReportPass at 3, a stalled reading on pass 2 is still sent as plain
        // counters, and on pass 3 it is sent as kTunnelCountersStalled.
        const bool stalled_report = pass >= kStalledReportPass && counters.stalled;
        SendCounters(sink_, stalled_report ? kTunnelCountersStalled : kTunnelCounters,
                     counters.sent, counters.received);
      }

      if (hotspot_watch_) {
        // A notification caught within address_event records the time and rearms the watch.
        // HotspotCheck runs on the first pass after change_settle has elapsed; no notification is
        // waited for until then. With a 5 s settle and a change at t, the check runs on the first
        // pass after t+5 s.
        if (change_seen) {
          if (SteadyNow() - change_time > waits_.change_settle) {
            HotspotCheck(hotspot_on, sink_);
            change_seen = false;
          }
        } else if (watch_->Pending() && watch_->Wait(waits_.address_event)) {
          change_time = SteadyNow();
          watch_->Request();
          change_seen = true;
        }
      }
    }
  }

  MessageSink* const sink_;
  const ConnectValues values_;
  const StatisticsWaits waits_;
  std::unique_ptr<platform::AddressChangeWatch> watch_;
  bool hotspot_watch_ = false;
};

// One run of the loop for dialer modes. Its counters come from the interface table rows whose
// description equals kDialEntryName.
class DialerLoopRun {
 public:
  DialerLoopRun(uint32_t mode, MessageSink* sink, const ConnectValues& values)
      : mode_(mode), sink_(sink), values_(values), waits_(CurrentStatisticsWaits()) {}

  uint32_t Run() {
    uint32_t result = Body();
    if (watch_ && watch_->Pending()) watch_->Cancel();
    WriteLogId(kLogInfo, 338);
    return result;
  }

 private:
  uint32_t ReadTable(std::vector<platform::InterfaceCounters>& rows) {
    platform::Dialer* dialer = platform::CurrentPlatform().dialer;
    // A missing dialer is reported as an unsizable table, so it takes the same failure paths.
    if (!dialer) return kErrorInsufficientBuffer;
    return dialer->GetInterfaceTable(rows);
  }

  uint32_t Body() {
    HeartbeatLoop heartbeat = PrepareHeartbeat(mode_, sink_);
    watch_ = WatchAddresses();
    LogLanAssignIp(values_);

    EngineState& engine = Engine();
    std::vector<platform::InterfaceCounters> rows;
    // A failure at the start posts kTunnelLost with the error code, counts a tunnel failure, but
    // records the result and cause as stopped.
    if (uint32_t code = ReadTable(rows); code != 0) {
      WriteLogId(kLogError, 339, {"GetIfTable", code});
      PostLoopMessage(sink_, kWmTunnelEvent, kTunnelLost, code);
      ++engine.tunnel_failure_count;
      return EndStatisticsLoop(kLoopResultStopped, kLoopStopped);
    }

    if (watch_) watch_->Request();
    const int32_t adapter_index = values_.adapter_index;
    // A negative adapter index leaves the address empty. AdapterChanged compares against these
    // start values for the whole run.
    const std::string address =
        adapter_index >= 0 ? GetInterfaceIPv4(static_cast<uint32_t>(adapter_index)) : std::string();

    // One stop wait comes before the first pass, so a stop requested right after connecting ends
    // the loop before any counters are sent.
    if (engine.loop_stop_event.Wait(waits_.dialer_stop)) return Stopped();

    bool change_seen = false;
    std::chrono::steady_clock::time_point change_time;
    for (;;) {
      const platform::DialHandle handle = DialConnectionHandle();
      if (handle == 0) {
        WriteLogId(kLogError, 587);
        return TunnelLost(sink_);
      }

      if (std::optional<uint32_t> ended = HeartbeatStep(heartbeat)) return *ended;

      platform::Dialer* dialer = platform::CurrentPlatform().dialer;
      platform::DialState state = platform::DialState::Disconnected;
      const uint32_t status =
          dialer ? dialer->GetConnectStatus(handle, state) : platform::kDialErrorInvalidHandle;
      // An invalid handle, which is also the answer when there is no dialer, or a disconnected
      // state is logged as info. Any other nonzero status is logged as an error; both lose the
      // tunnel.
      if (status == platform::kDialErrorInvalidHandle ||
          (status == 0 && state == platform::DialState::Disconnected)) {
        WriteLogId(kLogInfo, 340);
        return TunnelLost(sink_);
      }
      if (status != 0) {
        WriteLogId(kLogError, 341, {status});
        return TunnelLost(sink_);
      }

      if (uint32_t code = ReadTable(rows); code != 0) {
        WriteLogId(kLogError, 339, {"GetIfTable", code});
        ++engine.tunnel_failure_count;
        // The error goes along only when the table could not be sized at the start.
        return TunnelLost(sink_);
      }
      // Every matching row sends its counters, so several rows with that description mean several
      // sends in one pass.
      for (const platform::InterfaceCounters& row : rows) {
        if (row.description != kDialEntryName) continue;
        SendCounters(sink_, kTunnelCounters, Signed(row.out_octets), Signed(row.in_octets));
      }

      // A change happens in two phases. When a notification shows the adapter changed, the window
      // is told and the settle timer starts. After change_settle, a second AdapterChanged decides
      // whether the tunnel is lost. The watch is rearmed after every caught notification.
      if (change_seen) {
        if (SteadyNow() - change_time > waits_.change_settle) {
          if (AdapterChanged(adapter_index, address, false)) {
            WriteDebugLogId(584);
            return TunnelLost(sink_);
          }
          change_seen = false;
        }
      } else if (watch_ && watch_->Pending() && watch_->Wait(waits_.address_event)) {
        if (AdapterChanged(adapter_index, address, true)) {
          WriteLogId(kLogInfo, 584);
          change_time = SteadyNow();
          PostLoopMessage(sink_, kWmTunnelEvent, kTunnelAdapterChanged);
          change_seen = true;
        }
        watch_->Request();
      }

      if (engine.loop_stop_event.Wait(waits_.dialer_stop)) return Stopped();
    }
  }

  const uint32_t mode_;
  MessageSink* const sink_;
  const ConnectValues values_;
  const StatisticsWaits waits_;
  std::unique_ptr<platform::AddressChangeWatch> watch_;
};

}  // namespace

StatisticsWaits CurrentStatisticsWaits() {
  std::lock_guard lock(g_loop_waits_mutex);
  return g_loop_waits;
}

void SetStatisticsWaits(const StatisticsWaits& waits) {
  std::lock_guard lock(g_loop_waits_mutex);
  g_loop_waits = waits;
}

uint32_t DatapathLoop(MessageSink* sink, const ConnectValues& values) {
  return DatapathLoopRun(sink, values).Run();
}

uint32_t DialerLoop(uint32_t mode, MessageSink* sink, const ConnectValues& values) {
  return DialerLoopRun(mode, sink, values).Run();
}

uint32_t StatisticsThreadBody(std::atomic<uint32_t>* mode, MessageSink* sink) {
  // A null mode pointer falls back to the engine's mode. Dialer modes are tested first, then
  // native; any other mode runs the intranet loop.
  const uint32_t current = mode ? mode->load() : Engine().connection_mode.load();
  if (IsDialerMode(current)) return DialerLoop(current, sink, LastConnectValues());
  if (current == static_cast<uint32_t>(ConnectionMode::Native))
    return DatapathLoop(sink, LastConnectValues());
  return IntranetLoop(sink);
}

bool ReadTunnelCounters(uint32_t mode, int64_t& sent, int64_t& received) {
  // Zeroed first, so a failed read leaves 0 and 0.
  sent = 0;
  received = 0;
  if (mode == static_cast<uint32_t>(ConnectionMode::Native)) {
    DatapathCounters counters;
    const int32_t code = ReadDatapathCounters(counters);
    if (code != 0) {
      WriteLogF(kLogError, "Dispatch get flow error(%d)", {code});
      return false;
    }
    sent = counters.sent;
    received = counters.received;
    return true;
  }
  platform::Dialer* dialer = platform::CurrentPlatform().dialer;
  std::vector<platform::InterfaceCounters> rows;
  const uint32_t code = dialer ? dialer->GetInterfaceTable(rows) : kErrorInsufficientBuffer;
  if (code != 0) {
    WriteLogF(kLogError, "GetIfTable failed with error code %u", {code});
    return false;
  }
  bool found = false;
  // When several rows match, the last one gives the values. With no match the result is false and
  // the counters stay 0.
  for (const platform::InterfaceCounters& row : rows) {
    if (row.description != kDialEntryName) continue;
    sent = Signed(row.out_octets);
    received = Signed(row.in_octets);
    found = true;
  }
  return found;
}

std::string FormatCounters(int64_t sent, int64_t received) {
  // For example, 1200 sent and 3400 received give "1200,3400", sent first.
  return FormatText("%lld,%lld", {sent, received});
}

}  // namespace veltrano
