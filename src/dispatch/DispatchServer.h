// The dispatch socket: the pipe's framing (4-byte command word, 4-byte total length, text; both
// little-endian) on a Unix stream socket, answered from the tunnel session. Only root and the
// socket's owner (the user the helper handed it to) may talk to it, checked by peer credentials.
// A client that sends the control word with "subscribe" stays connected and gets the agent's
// events as frames ("connected", "disconnected") as they happen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "dispatch/TunnelSession.h"

namespace veltrano::dispatch {

inline constexpr uint32_t kCommandStatus = 0x00100200;
inline constexpr uint32_t kCommandStop = 0x001D0400;
inline constexpr uint32_t kCommandSetHotspot = 0x001B0400;
inline constexpr uint32_t kCommandGetHotspot = 0x001C0400;
inline constexpr uint32_t kCommandProgram = 0x001E0400;
inline constexpr uint32_t kCommandControl = 0x7F000001;

class DispatchServer {
 public:
  DispatchServer(const DispatchOptions& options, TunnelSession& session);
  ~DispatchServer();

  bool Listen(std::string& message);
  // Serves until a signal arrives on `signal_fd`, a "quit" or the engine's end.
  void Run(int signal_fd);
  // Sends `event` to every subscriber.
  void Broadcast(const char* event);

 private:
  struct Client {
    std::string input;
    std::string output;
    bool subscriber = false;
  };
  struct Answer {
    uint32_t status = 0;
    std::string text;
  };

  bool Allowed(int fd) const;
  Answer Handle(uint32_t command, const std::string& text, Client& client);
  Answer Control(const std::string& verb, Client& client);
  static void Frame(std::string& out, uint32_t status, const std::string& text);

  const DispatchOptions& options_;
  TunnelSession& session_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  ino_t inode_ = 0;
  dev_t device_ = 0;
  std::map<int, Client> clients_;
  int32_t hotspot_index_ = 0;
  bool quit_ = false;
};

}  // namespace veltrano::dispatch
