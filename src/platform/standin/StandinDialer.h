// Stand-in for the system dialer on hosts without one. The phonebook is a real file (sections
// "[entry]" with key=value lines, as the system writes it); stored credentials, the pre-shared
// key included, stay in this object's memory only. Dial results, connection states, leftover
// connections of an earlier run and the interface counters come from the "dialer" section of
// the scenario named by VELTRANO_STANDIN_SCENARIO. Every call is recorded for the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Dialer.h"
#include "platform/standin/CallRing.h"

namespace veltrano::platform {

class ScenarioValue;

struct StandinDialerScenario {
  struct Leftover {
    std::string entry_name;
    DialState state = DialState::Connected;
    std::string device_type = kDialDeviceTypeVpn;
  };
  struct StaticRow {
    std::string description;
    uint64_t in_octets = 0;
    uint64_t out_octets = 0;
  };

  uint32_t set_entry_result = 0;
  uint32_t set_credentials_result = 0;
  // One answer per dial; once used up the last one repeats. Empty: every dial succeeds.
  std::vector<uint32_t> dial_results;
  int64_t dial_delay_ms = 0;
  // A dialled connection reports "disconnected" this long after it came up; -1 never.
  int64_t drop_after_ms = -1;
  uint32_t hang_up_result = 0;
  // Status queries a hung-up connection still answers before it is gone; -1 never goes.
  int64_t gone_after_polls = 0;
  uint32_t enum_result = 0;
  uint32_t interface_table_result = 0;
  std::vector<Leftover> leftovers;
  // Octet counters of a connected connection's interface: start values plus a rate per second.
  uint64_t sent_start = 0;
  uint64_t received_start = 0;
  uint64_t sent_per_second = 0;
  uint64_t received_per_second = 0;
  std::vector<StaticRow> interfaces;  // further rows of the interface table
};

class StandinDialer : public Dialer {
 public:
  struct Call {
    std::string method;
    std::string phonebook;
    std::string entry_name;
    std::string detail;  // never a password or key
  };

  explicit StandinDialer(StandinDialerScenario scenario = {});

  // The "dialer" section of a scenario document (a document without one gives the defaults);
  // nullopt with `problem` set when the text is not JSON or the section is malformed.
  static std::optional<StandinDialerScenario> ParseScenario(const std::string& json,
                                                            std::string* problem);
  static std::optional<StandinDialerScenario> ReadScenario(const ScenarioValue& document,
                                                           std::string* problem);
  // The scenario named by VELTRANO_STANDIN_SCENARIO; defaults when unset. Problems go to
  // standard error (the log is not up yet when the platform is created).
  static StandinDialer FromEnvironment();

  uint32_t GetEntryProperties(const std::string& phonebook, const std::string& entry_name,
                              DialEntry& entry) override;
  uint32_t SetEntryProperties(const std::string& phonebook, const std::string& entry_name,
                              const DialEntry& entry) override;
  uint32_t SetCredentials(const std::string& phonebook, const std::string& entry_name,
                          const DialCredentials& credentials) override;
  uint32_t Dial(const std::string& phonebook, const DialParams& params,
                DialHandle& handle) override;
  uint32_t HangUp(DialHandle handle) override;
  uint32_t GetConnectStatus(DialHandle handle, DialState& state) override;
  uint32_t EnumConnections(size_t capacity, std::vector<DialConnection>& connections,
                           size_t& needed) override;
  std::string ErrorString(uint32_t code) override;
  uint32_t GetInterfaceTable(std::vector<InterfaceCounters>& rows) override;

  // Test hooks.
  std::vector<Call> Calls() const;
  void ClearCalls();
  void SetScenario(StandinDialerScenario scenario);
  // Time for the counters and the drop; the steady clock when none is set.
  void SetClock(Clock* clock);
  // The stored key of an entry (memory only); nullopt when none was stored.
  std::optional<std::string> PresharedKey(const std::string& phonebook,
                                          const std::string& entry_name) const;
  // The last dial's parameters, password included.
  std::optional<DialParams> LastDial() const;
  // Connections not yet gone, leftovers included.
  size_t LiveConnections() const;

 private:
  struct Connection {
    std::string entry_name;
    std::string device_type;
    DialState state = DialState::Connected;
    std::chrono::steady_clock::time_point up_since;
    bool dialled = false;  // by this process (can drop, has counters)
    bool hung_up = false;
    int64_t polls_left = 0;  // after the hang-up, before the handle is gone
  };

  std::chrono::steady_clock::time_point NowLocked() const;
  void AddLeftoversLocked();
  void RefreshLocked(Connection& connection) const;
  void Record(Call call);

  mutable std::mutex mutex_;
  StandinDialerScenario scenario_;
  Clock* clock_ = nullptr;
  CallRing<Call> calls_;
  std::map<std::pair<std::string, std::string>, DialCredentials> credentials_;
  std::map<DialHandle, Connection> connections_;
  DialHandle next_handle_ = 0x1000;
  size_t dials_ = 0;
  std::optional<DialParams> last_dial_;
};

}  // namespace veltrano::platform
