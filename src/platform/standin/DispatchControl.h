// Control channel of the simulated dispatch process: the helper-service stand-in starts and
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
// Control commands are answered in every mode. Returns 0, or an errno value: ENOENT or
// ECONNREFUSED when nothing listens, ETIMEDOUT after `wait_ms`, EPROTO for a malformed or
// error answer.
int SendDispatchControl(const std::string& socket_path, const std::string& verb, int wait_ms,
                        std::string* answer = nullptr);

}  // namespace veltrano::platform
