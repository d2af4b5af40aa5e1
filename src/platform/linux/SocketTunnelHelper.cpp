/*
 * Forwards each request to the helper daemon as a named method with string arguments through
 * CallHelper, one connection per call, and unpacks the daemon's positional string outputs into the
 * out parameters. After a successful StartDataPath a background thread reads the datapath's
 * dispatch event stream and turns "connected" and "disconnected" into calls on the current
 * DatapathAgentEvents. That thread shares watch_mutex_, watch_cv_ and watch_cancelled_ with
 * StopWatch. StartDataPath, StopDataPath and the destructor call StopWatch first, so an earlier
 * watcher is always joined before a new one starts.
 */
#include "platform/linux/SocketTunnelHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/DatapathAgent.h"
#include "platform/DispatchSocketPath.h"
#include "platform/Platform.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/HelperConnection.h"
#include "platform/linux/ShellScript.h"
#include "platform/linux/SocketRouteHelper.h"
#include "platform/standin/DispatchControl.h"

namespace veltrano::platform {

namespace {

// kWatchPeriod is both how long Next waits for one event and the pause before retrying a failed
// Open; kDispatchAnswerMs bounds each Open; kPingWait applies only to Reachable.
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
constexpr int kDispatchAnswerMs = 1000;
constexpr auto kPingWait = std::chrono::seconds(3);

std::string Flag(bool value) { return value ? "1" : "0"; }

// Writes the report owner-only, replacing what was there; never through a link.
HResult WriteReport(const std::string& path, const std::string& text) {
  const int error = WriteFileAtomically(path, text, 0600);
  return error == 0 ? 0 : HResultFromErrno(error);
}

}  // namespace

SocketTunnelHelper::SocketTunnelHelper(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

SocketTunnelHelper::~SocketTunnelHelper() { StopWatch(); }

HResult SocketTunnelHelper::Call(const char* method, const std::vector<std::string>& arguments,
                                 std::vector<std::string>& outputs) {
  // An empty socket_path_ is resolved anew on every call, so a change to HelperSocketPath() is
  // seen by the next request.
  return CallHelper(socket_path_.empty() ? HelperSocketPath() : socket_path_, method, arguments,
                    outputs);
}

HResult SocketTunnelHelper::SaveConnectionConfig(const std::string& comm_server, int32_t orch_id,
                                                 int32_t cpe_id, int32_t customer_id,
                                                 const std::string& token,
                                                 const std::string& serial,
                                                 const std::string& backup_comm_servers,
                                                 const std::string& reserved) {
  std::vector<std::string> outputs;
  return Call("SaveConnectionConfig",
              {comm_server, std::to_string(orch_id), std::to_string(cpe_id),
               std::to_string(customer_id), token, serial, backup_comm_servers, reserved},
              outputs);
}

HResult SocketTunnelHelper::SaveFilterConfig(const std::string& filter_text) {
  std::vector<std::string> outputs;
  const HResult result = Call("SaveFilterConfig", {filter_text}, outputs);
  // The engine reads the list it applied from the data directory at the next connect; the
  // daemon keeps its own copy, which is what it applies.
  if (result >= 0) {
    // The local copy is written only after the daemon accepted the list; with no data directory it
    // is skipped, and a failed write does not change the returned result.
    if (DataDirectory* directory = CurrentPlatform().data_directory)
      WriteFileAtomically(directory->Ensure() + directory->Separator() + "filterConfig.conf",
                          filter_text);
  }
  return result;
}

HResult SocketTunnelHelper::StartDataPath(const std::string& orch_hosts, bool hotspot_enabled,
                                          bool has_wireless, bool commercial_crypto,
                                          const std::string& user_name, uint32_t ui_language,
                                          StartDataPathResult& result) {
  // Reset first, so fields the daemon leaves out stay at their defaults even when the call fails.
  result = {};
  // Joins any earlier watcher: assigning to watch_thread_ while it still holds a joinable thread
  // would call std::terminate.
  StopWatch();
  std::vector<std::string> outputs;
  const HResult answer = Call("StartDataPath",
                              {orch_hosts, Flag(hotspot_enabled), Flag(has_wireless),
                               Flag(commercial_crypto), user_name, std::to_string(ui_language)},
                              outputs);
  // Outputs are positional and may be short; missing ones fall back to 0. Example: outputs {"1",
  // "low disk", "0"} give severe true, that message, no hotspot, and no dispatch socket since
  // there is no fourth entry.
  result.severe = HelperOutputInt(outputs, 0, 0) != 0;
  if (outputs.size() > 1) result.message = outputs[1];
  result.datapath_hotspot = HelperOutputInt(outputs, 2, 0) != 0;
  // Recorded only on success with a fourth output, and before the watcher thread starts, which
  // reads DispatchSocket().path once at its start.
  if (answer >= 0 && outputs.size() > 3) SetHelperDispatchSocket(outputs[3]);
  if (answer >= 0) {
    std::lock_guard lock(watch_mutex_);
    // Cleared under the lock, since StopWatch left it true and the new watcher would otherwise
    // exit at once.
    watch_cancelled_ = false;
    watch_thread_ = std::thread([this] { WatchDatapath(); });
  }
  return answer;
}

void SocketTunnelHelper::WatchDatapath() {
  // The datapath's agent events arrive on a subscription; it is made again when the datapath's
  // socket is not there yet or the stream breaks, for as long as the datapath is meant to run.
  const std::string socket = DispatchSocket().path;
  DispatchEventStream stream;
  bool open = false;
  // The lock guards only the flag and the wait; it is dropped around Open and Next so StopWatch
  // can set the flag meanwhile, and its join then waits at most for that I/O's time-out.
  std::unique_lock lock(watch_mutex_);
  while (!watch_cancelled_) {
    lock.unlock();
    std::string event;
    int rc = 0;
    if (!open) {
      rc = stream.Open(socket, kDispatchAnswerMs);
      open = rc == 0;
    }
    if (open) {
      rc = stream.Next(event, static_cast<int>(kWatchPeriod.count()));
      // A time-out only means no event arrived; any other failure drops the stream so the next
      // pass reopens it.
      if (rc != 0 && rc != ETIMEDOUT) open = false;
    }
    lock.lock();
    if (watch_cancelled_) return;
    if (rc == 0 && !event.empty()) {
      DatapathAgentEvents* events = CurrentDatapathAgentEvents();
      if (events && event == "connected") events->Connected();
      if (events && event == "disconnected") events->Disconnected();
      continue;
    }
    // After an event the loop goes straight back to Next; otherwise, when open, Next already
    // waited up to kWatchPeriod, and when closed this wait spaces out reconnects and wakes early
    // on cancellation.
    if (!open) watch_cv_.wait_for(lock, kWatchPeriod, [this] { return watch_cancelled_; });
  }
}

// Joins outside the lock, because the watcher must take watch_mutex_ to see the flag and return;
// joining while holding it would deadlock. With no watcher running it only sets the flag.
void SocketTunnelHelper::StopWatch() {
  std::thread pending;
  {
    std::lock_guard lock(watch_mutex_);
    watch_cancelled_ = true;
    pending = std::move(watch_thread_);
  }
  watch_cv_.notify_all();
  if (pending.joinable()) pending.join();
}

HResult SocketTunnelHelper::StopDataPath(std::string& message) {
  message.clear();
  StopWatch();
  std::vector<std::string> outputs;
  const HResult result = Call("StopDataPath", {}, outputs);
  if (!outputs.empty()) message = outputs[0];
  return result;
}

HResult SocketTunnelHelper::RunCommand(const std::string& command_line) {
  std::vector<std::string> outputs;
  return Call("RunCommand", {command_line}, outputs);
}

HResult SocketTunnelHelper::RepairService(uint32_t error_code) {
  std::vector<std::string> outputs;
  return Call("RepairService", {std::to_string(error_code)}, outputs);
}

HResult SocketTunnelHelper::GetHotspotIfIndex(int32_t& result, const std::string& input,
                                              std::string& message) {
  std::vector<std::string> outputs;
  const HResult answer = Call("GetHotspotIfIndex", {input}, outputs);
  result = HelperOutputInt(outputs, 0, 0);
  message = outputs.size() > 1 ? outputs[1] : std::string();
  return answer;
}

HResult SocketTunnelHelper::ProduceNetctlLog(const std::string& first, const std::string& second) {
  std::vector<std::string> outputs;
  const HResult answer = Call("ProduceNetctlLog", {first, second}, outputs);
  if (answer < 0) return answer;
  // Only after the daemon succeeded is the report written, as the calling user; no output gives an
  // empty report.
  return WriteReport(second, outputs.empty() ? std::string() : outputs[0]);
}

HResult SocketTunnelHelper::AutoFixL2TPRegistry() {
  std::vector<std::string> outputs;
  return Call("AutoFixL2TPRegistry", {}, outputs);
}

HResult SocketTunnelHelper::RestartService(const std::string& service_name) {
  std::vector<std::string> outputs;
  return Call("RestartService", {service_name}, outputs);
}

HResult SocketTunnelHelper::DelFile(const std::string& path) {
  std::vector<std::string> outputs;
  return Call("DelFile", {path}, outputs);
}

HResult SocketTunnelHelper::RunScript(const std::string& script,
                                      const std::vector<std::string>& arguments) {
  return RunShellScript(script, arguments);
}

bool SocketTunnelHelper::Reachable() {
  std::vector<std::string> outputs;
  // Uses its own kPingWait time-out and checks only that the daemon answered with a non-negative
  // result.
  return CallHelper(socket_path_.empty() ? HelperSocketPath() : socket_path_, "Ping", {}, outputs,
                    kPingWait) >= 0;
}

}  // namespace veltrano::platform
