// The datapath object of the local helper service: privileged datapath work done outside this
// program. Methods return an HRESULT (negative = failure), as the service answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RouteHelper.h"

namespace veltrano::platform {

struct StartDataPathResult {
  bool severe = false;  // the message is a warning rather than information
  std::string message;
  bool datapath_hotspot = false;
};

class TunnelHelper {
 public:
  virtual ~TunnelHelper() = default;
  virtual HResult SaveConnectionConfig(const std::string& comm_server, int32_t orch_id,
                                       int32_t cpe_id, int32_t customer_id,
                                       const std::string& token, const std::string& serial,
                                       const std::string& backup_comm_servers,
                                       const std::string& reserved) = 0;
  // Writes and applies "filterConfig.conf".
  virtual HResult SaveFilterConfig(const std::string& filter_text) = 0;
  virtual HResult StartDataPath(const std::string& orch_hosts, bool hotspot_enabled,
                                bool has_wireless, bool commercial_crypto,
                                const std::string& user_name, uint32_t ui_language,
                                StartDataPathResult& result) = 0;
  virtual HResult StopDataPath(std::string& message) = 0;
  virtual HResult RunCommand(const std::string& command_line) = 0;
  virtual HResult RepairService(uint32_t error_code) = 0;
  virtual HResult GetHotspotIfIndex(int32_t& result, const std::string& input,
                                    std::string& message) = 0;
  virtual HResult ProduceNetctlLog(const std::string& first, const std::string& second) = 0;
  virtual HResult AutoFixL2TPRegistry() = 0;
  virtual HResult RestartService(const std::string& service_name) = 0;
  virtual HResult DelFile(const std::string& path) = 0;
  // Runs a shell script of the program's own (`script`, an absolute path) with the system shell
  // and `arguments` as its argument vector, and waits for it: what "cmd.exe /C" and a batch file
  // were to the Windows service, without a command line anyone could add to.
  virtual HResult RunScript(const std::string& script, const std::vector<std::string>& arguments) {
    return static_cast<HResult>(0x80004001);  // E_NOTIMPL
  }
};

}  // namespace veltrano::platform
