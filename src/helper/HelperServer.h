// The daemon's socket: accepts connections, checks each caller, reads one bounded request within
// the time limit, has it carried out and sends the answer. Requests of several callers are read
// side by side, so a slow or silent one holds up nobody; the methods run one at a time.
#pragma once

#include <map>
#include <string>

#include "helper/HelperMethods.h"
#include "helper/HelperOptions.h"
#include "helper/PeerCheck.h"

namespace veltrano::helper {

class HelperServer {
 public:
  HelperServer(const HelperOptions& options, HelperMethods& methods);
  ~HelperServer();

  // The listening socket: systemd's (socket activation), else `options.socket_path`, else the
  // default path. False with a reason.
  bool Open(std::string& error);
  // Serves until SIGTERM or SIGINT. 0 on a clean end.
  int Run();

 private:
  struct Connection {
    PeerIdentity peer;
    std::string input;
    long long deadline_ms = 0;
  };

  void Accept();
  // False when the connection is done (answered or dropped).
  bool Read(int fd, Connection& connection);
  void Answer(int fd, int32_t result, const std::vector<std::string>& outputs);
  void Drop(int fd);
  void ReapChildren();

  const HelperOptions& options_;
  HelperMethods& methods_;
  int listen_fd_ = -1;
  bool own_socket_ = false;  // we bound it (not systemd), so we remove it at the end
  std::string socket_path_;
  int signal_fd_ = -1;
  std::map<int, Connection> connections_;
};

}  // namespace veltrano::helper
