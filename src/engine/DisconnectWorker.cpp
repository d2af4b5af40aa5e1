#include "engine/DisconnectWorker.h"

#include <mutex>
#include <string>

#include "engine/DialerTunnel.h"
#include "engine/DisconnectNotification.h"
#include "engine/DispatchPipe.h"
#include "engine/FilterConfig.h"
#include "engine/HelperService.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"

namespace veltrano {

namespace {

// The results a wait for a thread reports (WAIT_OBJECT_0, WAIT_TIMEOUT).
constexpr uint32_t kWaitEnded = 0;
constexpr uint32_t kWaitTimedOut = 258;

std::mutex g_disconnect_waits_mutex;
DisconnectWaits g_disconnect_waits;

}  // namespace

DisconnectWaits SetDisconnectWaits(DisconnectWaits waits) {
  std::lock_guard lock(g_disconnect_waits_mutex);
  std::swap(g_disconnect_waits, waits);
  return waits;
}

DisconnectWaits CurrentDisconnectWaits() {
  std::lock_guard lock(g_disconnect_waits_mutex);
  return g_disconnect_waits;
}

void RunDisconnectSequence(DisconnectRequest& request, MessageSink* sink) {
  const DisconnectWaits waits = CurrentDisconnectWaits();
  platform::CurrentPlatform().clock->SleepFor(waits.settle);

  if (const auto& stats = request.statistics_thread; stats && stats->IsRunning()) {
    // Join reaps a thread that ended; one that did not is left to finish on its own.
    const uint32_t result = stats->Join(waits.statistics_bound) ? kWaitEnded : kWaitTimedOut;
    if (result == kWaitTimedOut) WriteLog("Wait status thread timeout", kLogWarn);
    WriteDebugLogF("Wait status thread result %u", {result});
  }

  if (IsDialerMode(request.mode)) {
    if (request.clear_routes) {
      const FilterState filter = CurrentFilterState();
      ClearTunnelRoutes(true, {filter.white_set, filter.black_set, filter.route_mode});
    }
    HangUpTunnel();
  } else {
    // The dispatch's answer tells nothing the helper's stop does not; both failures are logged
    // where they happen.
    ProcessDispatchPipe().StopDatapath();
    std::string message;
    HelperStopDataPath(message);
  }

  bool handled = false;
  if (request.notify_orchestrator) NotifyDisconnect(request.reason, request.mode, handled, sink);
  if (!handled && sink) sink->Post(kWmDisconnectDone, static_cast<uint64_t>(request.reason), 0);
}

}  // namespace veltrano
