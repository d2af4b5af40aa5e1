/*
 * Simulates the datapath as a small state machine with no I/O of its own. Handle is the single
 * entry point for each request. Control verbs always reach Control, even when the model is muted
 * or failing. Every other command is first filtered by the answer mode and then dispatched by
 * command word. Byte counters do not tick: each read computes them from a frozen base plus rate
 * times time since the run began. Freeze folds that growth into the base whenever the run state
 * leaves Running. The caller supplies every time point, so the same now gives the same answer.
 */
#include "DatapathModel.h"

#include <cstdlib>

namespace zorvik_dispatch {

namespace {

// Whole milliseconds only. For example, at 125000 bytes/s and 2.5 s elapsed: 2500 ms gives
// 125000*2500/1000 = 312500 bytes.
uint64_t Grown(uint64_t base, uint64_t rate, std::chrono::steady_clock::duration elapsed) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A time point earlier than the run start adds nothing; it does not subtract.
  if (ms < 0) ms = 0;
  return base + rate * static_cast<uint64_t>(ms) / 1000;
}

// "ifindex=<decimal>" with an optional sign; false for anything else.
bool ParseIfIndex(const std::string& text, int32_t& index) {
  const std::string prefix = "ifindex=";
  // An empty number after the prefix is rejected here. A lone sign is caught below because end
  // stays on the sign.
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size()) return false;
  char* end = nullptr;
  long value = std::strtol(text.c_str() + prefix.size(), &end, 10);
  // Trailing text such as "ifindex=5x" fails. On any failure the caller's index is left unchanged.
  if (!end || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  index = static_cast<int32_t>(value);
  return true;
}

}  // namespace

uint64_t DatapathModel::TxBytes(Clock::time_point now) const {
  // Stalled and Stopped both report the frozen base, so the count holds still outside Running.
  return run_ == Run::Running ? Grown(tx_base_, rates_.tx_bytes_per_second, now - run_start_)
                              : tx_base_;
}

uint64_t DatapathModel::RxBytes(Clock::time_point now) const {
  return run_ == Run::Running ? Grown(rx_base_, rates_.rx_bytes_per_second, now - run_start_)
                              : rx_base_;
}

// Must run while run_ still says Running, before the caller changes it. Otherwise the reads below
// return only the old base and the growth since run_start_ is lost. When not running it changes
// nothing.
void DatapathModel::Freeze(Clock::time_point now) {
  tx_base_ = TxBytes(now);
  rx_base_ = RxBytes(now);
}

std::string DatapathModel::StatusText(Clock::time_point now) const {
  std::string text = "Dispatch: zorvik-dispatch (simulated)\n";
  switch (run_) {
    case Run::Stopped:
      // A stopped datapath reports no tunnel lines at all.
      return text + "State: DISCONNECTED\n";
    case Run::Running:
      text += "State: CONNECTED\n";
      break;
    case Run::Stalled:
      text += "State: CONNECTING\n";
      break;
  }
  const uint64_t tx = TxBytes(now);
  const uint64_t rx = RxBytes(now);
  // Every tunnel line repeats the same single-tunnel counts. Packets are bytes/1200, rounded down:
  // 312500 tx bytes show as 260 packets.
  for (int i = 0; i < rates_.tunnels; ++i) {
    text += "Tunnel(txbytes/rxbytes/txpkts/rxpkts): " + std::to_string(tx) + "," +
            std::to_string(rx) + "," + std::to_string(tx / 1200) + "," + std::to_string(rx / 1200) +
            "\n";
  }
  return text;
}

Reply DatapathModel::Control(const std::string& verb, Clock::time_point now) {
  Reply reply;
  reply.text = "ok";
  if (verb == "run") {
    // Leaving Stalled for Running keeps the frozen count and grows on from it.
    if (run_ == Run::Stopped) tx_base_ = rx_base_ = 0;  // a new tunnel counts from zero
    // A second "run" while already running keeps run_start_, so counting is not interrupted.
    if (run_ != Run::Running) {
      run_ = Run::Running;
      run_start_ = now;
    }
  } else if (verb == "stop") {
    Freeze(now);
    run_ = Run::Stopped;
  } else if (verb == "stall") {
    // Stalling from Stopped begins a fresh count at zero, held still.
    if (run_ == Run::Stopped) tx_base_ = rx_base_ = 0;
    Freeze(now);
    run_ = Run::Stalled;
  } else if (verb == "mute") {
    answers_ = Answers::Mute;
  } else if (verb == "fail") {
    answers_ = Answers::Fail;
  } else if (verb == "answer") {
    answers_ = Answers::Normal;
  } else if (verb == "state") {
    // Reports both modes without changing either.
    const char* run = run_ == Run::Running ? "run" : run_ == Run::Stalled ? "stall" : "stop";
    const char* answers = answers_ == Answers::Mute   ? "mute"
                          : answers_ == Answers::Fail ? "fail"
                                                      : "normal";
    reply.text = std::string("state=") + run + " answers=" + answers;
  } else if (verb == "quit") {
    reply.quit = true;
  } else {
    reply.status = 1;
    reply.text = "unknown verb";
  }
  return reply;
}

std::string DatapathModel::DiagnoseText(Clock::time_point now) const {
  std::string text = "---------diagnose---------\n" + StatusText(now);
  text += std::string("Capture(norda engine 0): ") + (norda_capture_ ? "on" : "off") + "\n";
  text += std::string("Capture(datapath): ") + (datapath_capture_ ? "on" : "off") + "\n";
  text += "Hotspot ifindex: " + std::to_string(hotspot_index_) + "\n";
  return text;
}

Reply DatapathModel::Program(const std::string& parameters, Clock::time_point now) {
  Reply reply;
  const std::string norda = "set_norda_pcapEnable/engine=0 ";
  const std::string datapath = "set_dp_pcap/";
  auto flag = [](const std::string& rest, bool& target) {
    // The remainder must be exactly "0" or "1". Anything else leaves the switch as it was.
    if (rest != "0" && rest != "1") return false;
    target = rest == "1";
    return true;
  };
  if (parameters == "diagnose") {
    reply.text = DiagnoseText(now);
  } else if (parameters.compare(0, norda.size(), norda) == 0) {
    if (!flag(parameters.substr(norda.size()), norda_capture_)) reply.status = 1;
    // Set on every accepted switch, even one that only repeats the value it already had. The
    // caller then rewrites the capture files.
    reply.captures_changed = reply.status == 0;
  } else if (parameters.compare(0, datapath.size(), datapath) == 0) {
    if (!flag(parameters.substr(datapath.size()), datapath_capture_)) reply.status = 1;
    reply.captures_changed = reply.status == 0;
  } else {
    reply.status = 1;
    reply.text = "unknown parameters";
  }
  return reply;
}

Reply DatapathModel::Handle(uint32_t command, const std::string& text, Clock::time_point now) {
  // Checked before the answer mode, so a test can always unmute or clear a failure.
  if (command == kCommandControl) return Control(text, now);
  Reply reply;
  if (answers_ == Answers::Mute) {
    // Nothing else happens while muted: even a stop command leaves the state untouched.
    reply.send = false;
    return reply;
  }
  if (answers_ == Answers::Fail) {
    // Fail answers with status 1 and empty text, and does not act on the command.
    reply.status = 1;
    return reply;
  }
  switch (command) {
    case kCommandStatus:
      reply.text = StatusText(now);
      break;
    case kCommandStop:
      // Same effect as the "stop" control verb, but this path obeys the answer mode.
      Freeze(now);
      run_ = Run::Stopped;
      break;
    case kCommandSetHotspot:
      if (!ParseIfIndex(text, hotspot_index_)) reply.status = 1;
      break;
    case kCommandGetHotspot:
      reply.text = "ifindex=" + std::to_string(hotspot_index_) + "\n";
      break;
    case kCommandProgram:
      return Program(text, now);
    default:
      reply.status = 1;
      reply.text = "unknown command";
  }
  return reply;
}

}  // namespace zorvik_dispatch
