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

 private:
  Reply Control(const std::string& verb, Clock::time_point now);
  void Freeze(Clock::time_point now);

  Rates rates_;
  Run run_ = Run::Stopped;
  Answers answers_ = Answers::Normal;
  uint64_t tx_base_ = 0;  // bytes counted before the current run began
  uint64_t rx_base_ = 0;
  Clock::time_point run_start_{};
  int32_t hotspot_index_ = 0;
};

}  // namespace zorvik_dispatch
