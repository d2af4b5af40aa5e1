/*
 * Keeps the process-wide receiver of datapath signals in an atomic pointer, so setting and reading
 * it need no lock.
 */
#include "platform/DatapathAgent.h"

#include <atomic>

namespace veltrano::platform {

namespace {
std::atomic<DatapathAgentEvents*> g_events{nullptr};
}  // namespace

void SetDatapathAgentEvents(DatapathAgentEvents* events) { g_events.store(events); }

DatapathAgentEvents* CurrentDatapathAgentEvents() { return g_events.load(); }

}  // namespace veltrano::platform
