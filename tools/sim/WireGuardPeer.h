// The simulator's end of the datapath tunnel: a WireGuard device someone else runs (wireguard-go),
// configured through its userspace API socket. The simulator holds the keys and hands out the
// tunnel addresses; the device does the cryptography and the packets.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace veltrano::sim {

struct WireGuardOptions {
  std::string uapi_path;  // the device's UAPI socket; empty = no peer
  std::string endpoint;   // "A.B.C.D:PORT" as clients are told
  std::string network;    // "A.B.C.0/24" as given
  int keepalive = 25;     // seconds
};

// Checks the endpoint and network texts; on success fills the port and the network's address
// (host byte order).
bool ParseWireGuardOptions(const WireGuardOptions& options, int* port, uint32_t* network,
                           std::string* error);

class WireGuardPeer {
 public:
  // Makes a fresh key pair and gives the device its private key and listen port (dropping any
  // peers it had). Waits a little for the socket, which the device creates as it starts.
  bool Start(const WireGuardOptions& options, std::string* error);
  bool started() const { return started_; }
  const WireGuardOptions& options() const { return options_; }
  const std::string& public_key() const { return public_key_; }  // 32 raw bytes

  // Adds a client's peer (32 raw key bytes) with its address as the only allowed IP; the same
  // key keeps its address for the run. Fills "A.B.C.D" on success.
  bool AddClient(const std::string& public_key, std::string* address, std::string* error);
  // Removes every client peer added since the last drop; the number removed.
  bool DropClients(int* dropped, std::string* error);

  // One UAPI exchange: sends the request (which ends with an empty line) and reads the answer
  // up to its empty line; true when it reports errno=0. A socket that is not there yet is
  // retried for up to wait_for_socket_ms.
  static bool Exchange(const std::string& socket_path, const std::string& request,
                       std::string* error, int wait_for_socket_ms = 0);

 private:
  std::mutex mutex_;
  WireGuardOptions options_;
  bool started_ = false;
  uint32_t network_ = 0;
  std::string public_key_;
  std::map<std::string, uint32_t> addresses_;  // client key -> host number (2..254)
  std::vector<std::string> on_device_;         // client keys the device has now, in order
};

}  // namespace veltrano::sim
