// The simulated datapath behind zorvik-dispatch: its state, its counters growing at fixed
// rates while it runs, the hotspot interface, and how it answers. No I/O here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zorvik_dispatch {

inline constexpr uint32_t kCommandStatus = 0x00100200;
inline constexpr uint32_t kCommandStop = 0x001D0400;
inline constexpr uint32_t kCommandSetHotspot = 0x001B0400;
inline constexpr uint32_t kCommandGetHotspot = 0x001C0400;
// The dispatch program's command line: "diagnose", "set_norda_pcapEnable/engine=0 1|0",
// "set_dp_pcap/1|0".
inline constexpr uint32_t kCommandProgram = 0x001E0400;
inline constexpr uint32_t kCommandControl = 0x7F000001;  // the simulation's own control word

struct Rates {
  uint64_t tx_bytes_per_second = 125000;
  uint64_t rx_bytes_per_second = 500000;
  int tunnels = 1;  // tunnel lines in the status text
};

struct Reply {
  bool send = true;     // false: the request is swallowed (muted)
  uint32_t status = 0;  // first word of the answer; not 0 is an error
  std::string text;
  bool quit = false;
  bool captures_changed = false;  // a capture switch went on or off
};

class DatapathModel {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Run { Stopped, Running, Stalled };
  enum class Answers { Normal, Mute, Fail };

  explicit DatapathModel(Rates rates) : rates_(rates) {}

  Reply Handle(uint32_t command, const std::string& text, Clock::time_point now);

  // Bytes of one tunnel so far.
  uint64_t TxBytes(Clock::time_point now) const;
  uint64_t RxBytes(Clock::time_point now) const;
  std::string StatusText(Clock::time_point now) const;
  // The datapath's diagnosis: its status and the capture switches.
  std::string DiagnoseText(Clock::time_point now) const;
  bool Running() const { return run_ == Run::Running; }
  bool norda_capture() const { return norda_capture_; }
  bool datapath_capture() const { return datapath_capture_; }

 private:
  Reply Control(const std::string& verb, Clock::time_point now);
  Reply Program(const std::string& parameters, Clock::time_point now);
  void Freeze(Clock::time_point now);

  Rates rates_;
  Run run_ = Run::Stopped;
  Answers answers_ = Answers::Normal;
  uint64_t tx_base_ = 0;  // bytes counted before the current run began
  uint64_t rx_base_ = 0;
  Clock::time_point run_start_{};
  int32_t hotspot_index_ = 0;
  bool norda_capture_ = false;
  bool datapath_capture_ = false;
};

}  // namespace zorvik_dispatch
