// The datapath object of the helper service, answered by the helper daemon zorvik-helper over its
// socket: one connection per call. Until the datapath reports over its own socket, a started
// datapath is watched here: once the dispatch process says its tunnel runs, the datapath agent's
// connection signal is given.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TunnelHelper.h"

namespace veltrano::platform {

class SocketTunnelHelper : public TunnelHelper {
 public:
  // Empty: HelperSocketPath() at each call.
  explicit SocketTunnelHelper(std::string socket_path = {});
  ~SocketTunnelHelper() override;
  SocketTunnelHelper(const SocketTunnelHelper&) = delete;
  SocketTunnelHelper& operator=(const SocketTunnelHelper&) = delete;

  HResult SaveConnectionConfig(const std::string& comm_server, int32_t orch_id, int32_t cpe_id,
                               int32_t customer_id, const std::string& token,
                               const std::string& serial, const std::string& backup_comm_servers,
                               const std::string& reserved) override;
  HResult SaveFilterConfig(const std::string& filter_text) override;
  HResult StartDataPath(const std::string& orch_hosts, bool hotspot_enabled, bool has_wireless,
                        bool commercial_crypto, const std::string& user_name, uint32_t ui_language,
                        StartDataPathResult& result) override;
  HResult StopDataPath(std::string& message) override;
  HResult RunCommand(const std::string& command_line) override;
  HResult RepairService(uint32_t error_code) override;
  HResult GetHotspotIfIndex(int32_t& result, const std::string& input,
                            std::string& message) override;
  // The daemon reports the network state; the report is written here, as the caller, to
  // `second` (a file in the caller's own diagnostics folder). `first` names the Windows tool.
  HResult ProduceNetctlLog(const std::string& first, const std::string& second) override;
  HResult AutoFixL2TPRegistry() override;
  HResult RestartService(const std::string& service_name) override;
  HResult DelFile(const std::string& path) override;
  // The device report needs no privilege: the script runs here, as the user, not in the daemon.
  HResult RunScript(const std::string& script, const std::vector<std::string>& arguments) override;

  // True when the daemon answers at all (the service check).
  bool Reachable();

 private:
  HResult Call(const char* method, const std::vector<std::string>& arguments,
               std::vector<std::string>& outputs);
  void WatchDatapath();
  void StopWatch();

  std::string socket_path_;
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool watch_cancelled_ = false;
  std::thread watch_thread_;
};

}  // namespace veltrano::platform
