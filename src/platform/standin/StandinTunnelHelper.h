// Stand-in for the helper service's datapath object: records every call with its arguments,
// answers from its configuration (the scenario's "helperService" section), really writes the
// filter file, and runs the simulated datapath: StartDataPath sets the simulated dispatch
// process's counters going and, after a delay, plays the datapath agent's signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DatapathAgent.h"
#include "platform/HResults.h"
#include "platform/TunnelHelper.h"
#include "platform/standin/CallRing.h"
#include "platform/standin/ScenarioJson.h"

namespace veltrano::platform {

// What the simulated agent does once the datapath has been started.
enum class AgentReaction {
  Connect,     // sets the connection event
  Disconnect,  // sets the disconnection event (the orchestrator rejected the agent's token)
  None,        // signals nothing: the client's wait runs out
};

struct StandinTunnelHelperConfig {
  // Answer per method name ("StartDataPath", ...); a method not named answers S_OK.
  std::map<std::string, HResult> results;
  AgentReaction agent = AgentReaction::Connect;
  std::chrono::milliseconds agent_delay{200};
  std::string start_message;  // StartDataPath's out message
  bool start_message_severe = false;
  bool datapath_hotspot = false;  // StartDataPath's out datapath-hotspot flag
  int32_t hotspot_if_index = 0;   // GetHotspotIfIndex's out result
  // The datapath cannot start without the dispatch process: StartDataPath then fails with
  // kHrFileNotFound. Off, the counters are simply not started.
  bool require_dispatch = true;
  std::string dispatch_socket;  // empty: DispatchSocket()
};

class StandinTunnelHelper : public TunnelHelper {
 public:
  struct Call {
    std::string method;
    std::vector<std::string> args;  // in the method's order; numbers and flags as decimal text
    HResult result = 0;
  };

  explicit StandinTunnelHelper(StandinTunnelHelperConfig config = {});
  ~StandinTunnelHelper() override;
  StandinTunnelHelper(const StandinTunnelHelper&) = delete;
  StandinTunnelHelper& operator=(const StandinTunnelHelper&) = delete;

  HResult SaveConnectionConfig(const std::string& comm_server, int32_t orch_id, int32_t cpe_id,
                               int32_t customer_id, const std::string& token,
                               const std::string& serial, const std::string& backup_comm_servers,
                               const std::string& reserved) override;
  // Writes the text to "filterConfig.conf" in the data directory (atomically).
  HResult SaveFilterConfig(const std::string& filter_text) override;
  HResult StartDataPath(const std::string& orch_hosts, bool hotspot_enabled, bool has_wireless,
                        bool commercial_crypto, const std::string& user_name, uint32_t ui_language,
                        StartDataPathResult& result) override;
  // Cancels a pending agent signal and stops the dispatch process's counters.
  HResult StopDataPath(std::string& message) override;
  // Recorded, not run: the commands are the Windows service's ("ipconfig /flushdns").
  HResult RunCommand(const std::string& command_line) override;
  // 1062 (a service has not been started): starts whichever of "BFE", "IKEEXT" and "RasMan" the
  // platform's service control reports stopped.
  HResult RepairService(uint32_t error_code) override;
  HResult GetHotspotIfIndex(int32_t& result, const std::string& input,
                            std::string& message) override;
  HResult ProduceNetctlLog(const std::string& first, const std::string& second) override;
  // Sets the IPsec values in the platform's machine registry.
  HResult AutoFixL2TPRegistry() override;
  // Restarts the service through the platform's service control.
  HResult RestartService(const std::string& service_name) override;
  // Deletes a regular file inside the data directory; anything else is refused.
  HResult DelFile(const std::string& path) override;
  // Runs /bin/sh with the script and its arguments through the platform's process launcher,
  // at most 60 s; a script that is not an absolute path to a regular file is refused.
  HResult RunScript(const std::string& script, const std::vector<std::string>& arguments) override;

  std::vector<Call> Calls() const;
  std::vector<Call> CallsTo(const std::string& method) const;
  void ClearCalls();

  void SetConfig(StandinTunnelHelperConfig config);
  StandinTunnelHelperConfig config() const;
  // Where the agent's signals go; null (default) = CurrentDatapathAgentEvents().
  void SetAgentEvents(DatapathAgentEvents* events);
  // Plays the agent's signal now (later tests: a tunnel lost while connected).
  void RaiseAgentEvent(AgentReaction reaction);

  std::string FilterConfigPath() const;
  std::string DispatchSocketPath() const;

  // The scenario's "helperService" section:
  //   {"results": {"StartDataPath": "0x80004005"}, "agent": "connect"|"disconnect"|"none",
  //    "agentDelayMs": 200, "startMessage": "", "startMessageSevere": false,
  //    "datapathHotspot": false, "hotspotIfIndex": 0, "requireDispatch": true,
  //    "dispatchSocket": ""}
  // Absent fields keep their defaults. False with a reason for anything else.
  static bool ParseConfig(const ScenarioValue& scenario, StandinTunnelHelperConfig& config,
                          std::string* error);
  // Configures from VELTRANO_STANDIN_SCENARIO when set; problems go to standard error.
  void LoadFromEnvironment();

 private:
  HResult Record(const std::string& method, std::vector<std::string> args);
  HResult ConfiguredResult(const std::string& method) const;
  void ScheduleAgent(AgentReaction reaction, std::chrono::milliseconds delay);
  void CancelAgent();

  mutable std::mutex mutex_;  // config_, calls_, events_
  StandinTunnelHelperConfig config_;
  CallRing<Call> calls_;
  DatapathAgentEvents* events_ = nullptr;

  std::mutex schedule_mutex_;  // one StartDataPath or StopDataPath at a time
  std::mutex agent_mutex_;
  std::condition_variable agent_cv_;
  bool agent_cancelled_ = false;
  std::thread agent_thread_;
};

}  // namespace veltrano::platform
