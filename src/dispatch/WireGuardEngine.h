// The WireGuard engine behind the interface "ZORVIK": wireguard-go on a TUN device (these
// machines' kernels have no WireGuard module), run as our child in the foreground and configured
// through its userspace configuration socket. No shell, no wg-quick.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace veltrano::dispatch {

// What the engine reports about the one peer (the communication server).
struct PeerState {
  int64_t last_handshake_sec = 0;  // 0: no handshake yet
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};

class WireGuardEngine {
 public:
  WireGuardEngine(std::string program, std::string interface, std::string socket_dir);
  ~WireGuardEngine();
  WireGuardEngine(const WireGuardEngine&) = delete;
  WireGuardEngine& operator=(const WireGuardEngine&) = delete;

  // Starts the engine, which makes the interface, and waits for its configuration socket.
  bool Start(std::string& message);
  // Ends the engine; the interface goes with it. Idempotent.
  void Stop();
  // True while the engine process lives (reaps it when it ended).
  bool Alive();

  // One "set" operation: `lines` are its key=value lines, each ending in "\n". 0 or an errno.
  int Set(const std::string& lines, std::string& message);
  // The peer's handshake time and counters. 0 or an errno.
  int ReadPeer(PeerState& state);

  const std::string& interface() const { return interface_; }
  pid_t pid() const { return pid_; }

 private:
  // Sends one request (ending with an empty line) and reads the answer up to its empty line.
  int Exchange(const std::string& request, std::string& answer);
  std::string SocketPath() const;

  std::string program_;
  std::string interface_;
  std::string socket_dir_;
  pid_t pid_ = 0;
};

// "errno=N" of an answer; -1 when the answer has none.
int AnswerErrno(const std::string& answer);
// Reads the first peer's values out of a "get" answer.
PeerState ParsePeerState(const std::string& answer);

}  // namespace veltrano::dispatch
