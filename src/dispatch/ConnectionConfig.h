// The session's connection configuration, as the helper saved it ("connectionConfig.conf":
// key=value lines, root only): where to register, and the token to register with.
#pragma once

#include <string>
#include <vector>

namespace veltrano::dispatch {

struct ConnectionConfig {
  std::vector<std::string> comm_servers;  // "commServer" first, then "backupCommServers"
  std::string orch_id;
  std::string cpe_id;
  std::string customer_id;
  std::string token;
  std::string serial;
};

// False (with the reason) when the file cannot be read or names no communication server.
bool LoadConnectionConfig(const std::string& path, ConnectionConfig& config, std::string& error);

}  // namespace veltrano::dispatch
