// Connects the datapath agent's two signals to the engine's events
// ("Global\ORCH_CONNECTION_EVENT", "Global\ORCH_DISCONNECTION_EVENT").
#pragma once

#include "platform/DatapathAgent.h"

namespace veltrano {

class EngineAgentEvents : public platform::DatapathAgentEvents {
 public:
  void Connected() override;
  void Disconnected() override;
};

// Installs the engine's receiver as the process's one; idempotent.
void AttachDatapathAgent();

}  // namespace veltrano
