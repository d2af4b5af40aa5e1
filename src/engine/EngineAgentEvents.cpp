#include "engine/EngineAgentEvents.h"

#include "engine/EngineState.h"

namespace veltrano {

void EngineAgentEvents::Connected() { Engine().connection_event.Set(); }

void EngineAgentEvents::Disconnected() { Engine().disconnection_event.Set(); }

void AttachDatapathAgent() {
  static EngineAgentEvents* events = new EngineAgentEvents();  // lives as long as the engine state
  platform::SetDatapathAgentEvents(events);
}

}  // namespace veltrano
