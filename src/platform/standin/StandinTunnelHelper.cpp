/*
 * Plays the tunnel helper service on Linux. Each method looks up a per-method HRESULT in
 * config_.results, 0 when absent, and only when that is not negative does a small real action:
 * writing the filter file, signalling the dispatch process, deleting a data-folder file, writing
 * registry values or starting services. It then appends the method, its arguments and the result
 * to calls_. StartDataPath can schedule a one-shot agent thread that raises a connect or
 * disconnect event after a delay, which StopDataPath and the destructor cancel and join. mutex_
 * guards the config, the calls and the event sink; agent_mutex_ guards the thread.
 */
#include "platform/standin/StandinTunnelHelper.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/DispatchSocketPath.h"
#include "platform/Platform.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/ShellScript.h"
#include "platform/standin/DispatchControl.h"

namespace veltrano::platform {

namespace {

// Milliseconds to wait for the dispatch process, used for both the run and the stop message.
constexpr int kDispatchControlWaitMs = 3000;
constexpr char kFilterFileName[] = "filterConfig.conf";
constexpr char kRasManParameters[] = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
constexpr char kPolicyAgent[] = "SYSTEM\\CurrentControlSet\\Services\\PolicyAgent";

std::string FlagText(bool value) { return value ? "1" : "0"; }

// Empty when the platform has no data directory, which callers treat as a failure.
std::string DataFolder() {
  DataDirectory* directory = CurrentPlatform().data_directory;
  return directory ? directory->Ensure() : std::string();
}

std::optional<AgentReaction> ReactionFromText(const std::string& text) {
  if (text == "connect") return AgentReaction::Connect;
  if (text == "disconnect") return AgentReaction::Disconnect;
  if (text == "none") return AgentReaction::None;
  return std::nullopt;
}

}  // namespace

StandinTunnelHelper::StandinTunnelHelper(StandinTunnelHelperConfig config)
    : config_(std::move(config)) {}

// Cancels and joins the agent thread, so it never runs against a destroyed helper.
StandinTunnelHelper::~StandinTunnelHelper() { CancelAgent(); }

// Takes mutex_ itself, so callers must not hold it, since std::mutex is not recursive.
HResult StandinTunnelHelper::ConfiguredResult(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto found = config_.results.find(method);
  return found == config_.results.end() ? 0 : found->second;
}

HResult StandinTunnelHelper::Record(const std::string& method, std::vector<std::string> args) {
  // The result is looked up before the lock is taken, because ConfiguredResult locks mutex_
  // itself.
  HResult result = ConfiguredResult(method);
  std::lock_guard lock(mutex_);
  calls_.push_back({method, std::move(args), result});
  return result;
}

HResult StandinTunnelHelper::SaveConnectionConfig(const std::string& comm_server, int32_t orch_id,
                                                  int32_t cpe_id, int32_t customer_id,
                                                  const std::string& token,
                                                  const std::string& serial,
                                                  const std::string& backup_comm_servers,
                                                  const std::string& reserved) {
  // Kept in memory only: the token never goes to a file or a log from here.
  return Record("SaveConnectionConfig",
                {comm_server, std::to_string(orch_id), std::to_string(cpe_id),
                 std::to_string(customer_id), token, serial, backup_comm_servers, reserved});
}

HResult StandinTunnelHelper::SaveFilterConfig(const std::string& filter_text) {
  HResult result = ConfiguredResult("SaveFilterConfig");
  if (result >= 0) {
    std::string folder = DataFolder();
    // With no data directory the result is kHrFileNotFound; otherwise the write's error code is
    // turned into the result by HResultFromErrno.
    result = folder.empty()
                 ? kHrFileNotFound
                 : HResultFromErrno(WriteFileAtomically(FilterConfigPath(), filter_text));
  }
  std::lock_guard lock(mutex_);
  calls_.push_back({"SaveFilterConfig", {filter_text}, result});
  return result;
}

HResult StandinTunnelHelper::StartDataPath(const std::string& orch_hosts, bool hotspot_enabled,
                                           bool has_wireless, bool commercial_crypto,
                                           const std::string& user_name, uint32_t ui_language,
                                           StartDataPathResult& result) {
  // schedule_mutex_ keeps a start and a stop from interleaving their agent scheduling and dispatch
  // messages.
  std::lock_guard schedule(schedule_mutex_);
  result = {};
  // One snapshot of the config, so the message, flags and agent settings all come from the same
  // version even if SetConfig runs meanwhile.
  StandinTunnelHelperConfig config = this->config();
  HResult answer = ConfiguredResult("StartDataPath");
  if (answer >= 0) {
    int rc = SendDispatchControl(DispatchSocketPath(), "run", kDispatchControlWaitMs);
    // A dispatch that does not answer fails the start only when require_dispatch is set; otherwise
    // the start succeeds with the configured message and schedules the agent.
    if (rc != 0 && config.require_dispatch) {
      answer = kHrFileNotFound;
      result.severe = true;
      result.message = "The dispatch process is not running";
    } else {
      result.severe = config.start_message_severe;
      result.message = config.start_message;
      result.datapath_hotspot = config.datapath_hotspot;
      ScheduleAgent(config.agent, config.agent_delay);
    }
  }
  std::lock_guard lock(mutex_);
  // Recorded whether or not the start went ahead, with each boolean written as "1" or "0".
  calls_.push_back({"StartDataPath",
                    {orch_hosts, FlagText(hotspot_enabled), FlagText(has_wireless), FlagText(commercial_crypto),
                     user_name, std::to_string(ui_language)},
                    answer});
  return answer;
}

HResult StandinTunnelHelper::StopDataPath(std::string& message) {
  std::lock_guard schedule(schedule_mutex_);
  message.clear();
  // Cancelled before the stop message, so a delayed connect event cannot arrive after the datapath
  // has been stopped.
  CancelAgent();
  // The datapath is gone whatever the answer; a dispatch that is not running has nothing to stop.
  SendDispatchControl(DispatchSocketPath(), "stop", kDispatchControlWaitMs);
  return Record("StopDataPath", {});
}

HResult StandinTunnelHelper::RunCommand(const std::string& command_line) {
  return Record("RunCommand", {command_line});
}

HResult StandinTunnelHelper::RepairService(uint32_t error_code) {
  HResult result = ConfiguredResult("RepairService");
  // "A service has not been started": start the stopped services the dial relies on.
  constexpr uint32_t kErrorServiceNotActive = 1062;
  ServiceControl* services = CurrentPlatform().service_control;
  // Only kErrorServiceNotActive triggers the repair, and only when the platform has a service
  // control.
  if (result >= 0 && error_code == kErrorServiceNotActive && services) {
    // Tried in this order. A service that cannot be queried or is already running is skipped, and
    // the first start failure ends the loop with its code, leaving the later services untried.
    for (const char* name : {"BFE", "IKEEXT", "RasMan"}) {
      const std::optional<ServiceState> state = services->QueryState(name);
      if (!state || *state == ServiceState::Running) continue;
      if (const uint32_t error = services->StartService(name)) {
        result = HResultFromWin32(error);
        break;
      }
    }
  }
  std::lock_guard lock(mutex_);
  calls_.push_back({"RepairService", {std::to_string(error_code)}, result});
  return result;
}

HResult StandinTunnelHelper::GetHotspotIfIndex(int32_t& result, const std::string& input,
                                               std::string& message) {
  message.clear();
  {
    std::lock_guard lock(mutex_);
    // The index is handed out even when the configured result is a failure.
    result = config_.hotspot_if_index;
  }
  return Record("GetHotspotIfIndex", {input});
}

HResult StandinTunnelHelper::ProduceNetctlLog(const std::string& first, const std::string& second) {
  return Record("ProduceNetctlLog", {first, second});
}

HResult StandinTunnelHelper::AutoFixL2TPRegistry() {
  HResult result = ConfiguredResult("AutoFixL2TPRegistry");
  if (result >= 0) {
    MachineRegistry* registry = CurrentPlatform().machine_registry;
    uint32_t code = registry ? registry->WriteDword(kRasManParameters, "ProhibitIpSec", 0) : 2;
    // The second value is written only when the first write succeeds, so a failure reports the
    // first write's code.
    if (code == 0)
      code = registry->WriteDword(kPolicyAgent, "AssumeUDPEncapsulationContextOnSendRule", 2);
    result = HResultFromWin32(code);
  }
  std::lock_guard lock(mutex_);
  calls_.push_back({"AutoFixL2TPRegistry", {}, result});
  return result;
}

HResult StandinTunnelHelper::RestartService(const std::string& service_name) {
  HResult result = ConfiguredResult("RestartService");
  if (result >= 0) {
    ServiceControl* services = CurrentPlatform().service_control;
    // With no service control the result is kHrFail; otherwise the restart's Win32 code is
    // converted with HResultFromWin32.
    result = services ? HResultFromWin32(services->RestartService(service_name)) : kHrFail;
  }
  std::lock_guard lock(mutex_);
  calls_.push_back({"RestartService", {service_name}, result});
  return result;
}

HResult StandinTunnelHelper::DelFile(const std::string& path) {
  HResult result = ConfiguredResult("DelFile");
  if (result >= 0) {
    // Only what the program itself keeps may be deleted for it.
    char folder[PATH_MAX];
    char parent[PATH_MAX];
    std::string data = DataFolder();
    size_t slash = path.rfind('/');
    // The parent is the text before the last '/', or "." for a bare name, so a bare name is
    // resolved against the working directory.
    std::string parent_path = slash == std::string::npos ? "." : path.substr(0, slash);
    struct stat info;
    // Both directories go through realpath before comparing, and the parent must be the data
    // folder itself. With data folder /home/u/.app, "/home/u/.app/a.log" may go, but
    // "/home/u/.app/logs/a.log" gets kHrAccessDenied.
    if (data.empty() || !realpath(data.c_str(), folder) || !realpath(parent_path.c_str(), parent) ||
        std::string(folder) != parent) {
      result = kHrAccessDenied;
    } else if (lstat(path.c_str(), &info) != 0) {
      result = HResultFromErrno(static_cast<uint32_t>(errno));
    } else if (!S_ISREG(info.st_mode)) {
      result = kHrAccessDenied;
    } else if (unlink(path.c_str()) != 0) {
      result = HResultFromErrno(static_cast<uint32_t>(errno));
    }
  }
  std::lock_guard lock(mutex_);
  calls_.push_back({"DelFile", {path}, result});
  return result;
}

HResult StandinTunnelHelper::RunScript(const std::string& script,
                                       const std::vector<std::string>& arguments) {
  HResult result = ConfiguredResult("RunScript");
  if (result >= 0) result = RunShellScript(script, arguments);
  std::vector<std::string> args{script};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::lock_guard lock(mutex_);
  calls_.push_back({"RunScript", std::move(args), result});
  return result;
}

std::vector<StandinTunnelHelper::Call> StandinTunnelHelper::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_.ToVector();
}

std::vector<StandinTunnelHelper::Call> StandinTunnelHelper::CallsTo(
    const std::string& method) const {
  std::vector<Call> matching;
  std::lock_guard lock(mutex_);
  // Filters under the lock and returns copies of the matching calls.
  for (const Call& call : calls_) {
    if (call.method == method) matching.push_back(call);
  }
  return matching;
}

void StandinTunnelHelper::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void StandinTunnelHelper::SetConfig(StandinTunnelHelperConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

StandinTunnelHelperConfig StandinTunnelHelper::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void StandinTunnelHelper::SetAgentEvents(DatapathAgentEvents* events) {
  std::lock_guard lock(mutex_);
  events_ = events;
}

void StandinTunnelHelper::RaiseAgentEvent(AgentReaction reaction) {
  DatapathAgentEvents* events;
  {
    std::lock_guard lock(mutex_);
    // An event sink set with SetAgentEvents takes precedence over the platform's current one.
    events = events_ ? events_ : CurrentDatapathAgentEvents();
  }
  // Handlers run after mutex_ is released, so one that calls back into this helper does not block
  // on it.
  if (!events) return;
  if (reaction == AgentReaction::Connect) events->Connected();
  if (reaction == AgentReaction::Disconnect) events->Disconnected();
}

void StandinTunnelHelper::ScheduleAgent(AgentReaction reaction, std::chrono::milliseconds delay) {
  // Joining any previous agent first keeps at most one agent thread alive.
  CancelAgent();
  if (reaction == AgentReaction::None) return;
  std::lock_guard lock(agent_mutex_);
  // Reset under agent_mutex_ after CancelAgent set it, so the new thread starts uncancelled.
  agent_cancelled_ = false;
  agent_thread_ = std::thread([this, reaction, delay] {
    {
      std::unique_lock wait(agent_mutex_);
      // Waits up to `delay` or until cancelled. The predicate is true only on cancellation, which
      // ends the thread without an event; a delay of 0 fires at once.
      if (agent_cv_.wait_for(wait, delay, [this] { return agent_cancelled_; })) return;
    }
    RaiseAgentEvent(reaction);
  });
}

void StandinTunnelHelper::CancelAgent() {
  std::thread pending;
  {
    std::lock_guard lock(agent_mutex_);
    agent_cancelled_ = true;
    // The thread is moved out under the lock and joined outside it, because the thread needs
    // agent_mutex_ to see the flag and return.
    pending = std::move(agent_thread_);
  }
  agent_cv_.notify_all();
  if (pending.joinable()) pending.join();
}

std::string StandinTunnelHelper::FilterConfigPath() const {
  DataDirectory* directory = CurrentPlatform().data_directory;
  if (!directory) return {};
  return directory->Ensure() + directory->Separator() + kFilterFileName;
}

std::string StandinTunnelHelper::DispatchSocketPath() const {
  {
    std::lock_guard lock(mutex_);
    // A configured socket path overrides the platform's default one.
    if (!config_.dispatch_socket.empty()) return config_.dispatch_socket;
  }
  return DispatchSocket().path;
}

bool StandinTunnelHelper::ParseConfig(const ScenarioValue& scenario,
                                      StandinTunnelHelperConfig& config, std::string* error) {
  const ScenarioValue* section = scenario.Find("helperService");
  if (!section) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = "helperService." + why;
    return false;
  };
  if (!section->IsObject()) return fail(": expected an object");
  // Works on a copy, so nothing changes when a field fails. Results are merged per method into the
  // existing map rather than replacing it.
  StandinTunnelHelperConfig parsed = config;
  for (const auto& [key, value] : section->Members()) {
    if (key == "results") {
      if (!value.IsObject()) return fail("results: expected an object");
      for (const auto& [method, answer] : value.Members()) {
        auto number = answer.Int();
        // Checked on the wide value before the cast; the message names both a number and "0x..."
        // text.
        if (!number || *number < INT32_MIN || *number > INT32_MAX)
          return fail("results." + method + ": expected an HRESULT (number or \"0x...\")");
        parsed.results[method] = static_cast<HResult>(*number);
      }
    } else if (key == "agent") {
      auto text = value.String();
      auto reaction = text ? ReactionFromText(*text) : std::nullopt;
      if (!reaction) return fail("agent: expected connect, disconnect or none");
      parsed.agent = *reaction;
    } else if (key == "agentDelayMs") {
      auto number = value.Int();
      if (!number || *number < 0 || *number > 600000)
        return fail("agentDelayMs: expected 0 to 600000");
      parsed.agent_delay = std::chrono::milliseconds(*number);
    } else if (key == "startMessage") {
      auto text = value.String();
      if (!text) return fail("startMessage: expected a string");
      parsed.start_message = *text;
    } else if (key == "startMessageSevere" || key == "datapathHotspot" ||
               key == "requireDispatch") {
      auto flag = value.Bool();
      if (!flag) return fail(key + ": expected true or false");
      (key == "startMessageSevere" ? parsed.start_message_severe
       : key == "datapathHotspot"  ? parsed.datapath_hotspot
                                   : parsed.require_dispatch) = *flag;
    } else if (key == "hotspotIfIndex") {
      auto number = value.Int();
      if (!number || *number < INT32_MIN || *number > INT32_MAX)
        return fail("hotspotIfIndex: expected a 32-bit integer");
      parsed.hotspot_if_index = static_cast<int32_t>(*number);
    } else if (key == "dispatchSocket") {
      auto text = value.String();
      if (!text) return fail("dispatchSocket: expected a string");
      parsed.dispatch_socket = *text;
    } else {
      return fail(key + ": unknown field");
    }
  }
  config = std::move(parsed);
  return true;
}

void StandinTunnelHelper::LoadFromEnvironment() {
  ApplyScenarioFromEnvironment([this](const ScenarioValue& scenario, std::string* error) {
    // Starts from the current config, so absent fields keep their values, and replaces it only
    // when parsing succeeds.
    StandinTunnelHelperConfig parsed = config();
    if (!ParseConfig(scenario, parsed, error)) return false;
    SetConfig(std::move(parsed));
    return true;
  });
}

}  // namespace veltrano::platform
