// Control channel of the dispatch process (the simulated one, and the real one's run, stop,
// state and subscribe): the helper-service stand-in starts and
// stops the datapath's counters through it, and tests use it to make the datapath stall or stop
// answering. Same framing as the dispatch pipe, with a command word of its own.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano::platform {

inline constexpr uint32_t kDispatchControlCommand = 0x7F000001;

// Verbs the simulated dispatch process understands:
//   "run"    state CONNECTED, counters grow (from zero when they were stopped)
//   "stop"   state DISCONNECTED, no tunnel line
//   "stall"  state CONNECTING with the tunnel line frozen (a stalled datapath)
//   "mute"   read the datapath commands but never answer them
//   "fail"   answer the datapath commands with an error status
//   "answer" answer normally again (ends "mute" and "fail")
//   "state"  answers "state=<run|stop|stall> answers=<normal|mute|fail>"
//   "quit"   the process ends
//   "subscribe" (see DispatchEventStream) and "reject" (subscribers get "disconnected")
// Control commands are answered in every mode. Returns 0, or an errno value: ENOENT or
// ECONNREFUSED when nothing listens, ETIMEDOUT after `wait_ms`, EPROTO for a malformed or
// error answer.
int SendDispatchControl(const std::string& socket_path, const std::string& verb, int wait_ms,
                        std::string* answer = nullptr);

// The datapath agent's events, real and simulated datapath alike: the control word with
// "subscribe" is answered "subscribed", and the connection then carries one frame per event
// ("connected", "disconnected"), the first at once when the tunnel is already up or gone.
class DispatchEventStream {
 public:
  DispatchEventStream() = default;
  ~DispatchEventStream();
  DispatchEventStream(const DispatchEventStream&) = delete;
  DispatchEventStream& operator=(const DispatchEventStream&) = delete;

  // 0, or an errno value as SendDispatchControl gives it.
  int Open(const std::string& socket_path, int wait_ms);
  // The next event within `wait_ms`: 0 with its text; ETIMEDOUT when none came; another errno
  // value when the stream ended (the datapath went away).
  int Next(std::string& event, int wait_ms);

 private:
  int fd_ = -1;
};

}  // namespace veltrano::platform
