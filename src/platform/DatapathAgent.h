// The datapath agent's two signals. On Windows the agent, a separate process, sets the global
// events "Global\ORCH_CONNECTION_EVENT" and "Global\ORCH_DISCONNECTION_EVENT"; here the
// simulated datapath calls the receiver the engine installed.
#pragma once

namespace veltrano::platform {

class DatapathAgentEvents {
 public:
  virtual ~DatapathAgentEvents() = default;
  virtual void Connected() = 0;     // the datapath tunnel is up
  virtual void Disconnected() = 0;  // the orchestrator rejected the agent's token or ended it
};

// The process's receiver; null (the start) drops the signals. The receiver must outlive every
// datapath that may still signal.
void SetDatapathAgentEvents(DatapathAgentEvents* events);
DatapathAgentEvents* CurrentDatapathAgentEvents();

}  // namespace veltrano::platform
