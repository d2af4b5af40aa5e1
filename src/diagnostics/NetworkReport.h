// "network.log": ICMP echo to the network check's targets, names resolved first, written as
// UTF-16LE text that starts with the byte-order mark FF FE.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace veltrano {

struct PingTarget {
  std::string target;
  bool is_name = false;  // resolve to IPv4 first
};

inline constexpr int kEchoesPerTarget = 3;
inline constexpr std::chrono::milliseconds kEchoTimeout{1000};
inline constexpr size_t kEchoPayloadSize = 32;

// The four targets in their order (address, name, name, address), from the settings
// "DiagnosisPingAddress1", "DiagnosisPingDomain1", "DiagnosisPingDomain2",
// "DiagnosisPingAddress2".
std::vector<PingTarget> NetworkCheckTargets();

// The address a target text stands for, parsed as the report does: up to 19 characters, up to
// four decimal parts split at "."; 0 when nothing usable (the result's first octet is the
// lowest byte).
uint32_t ParseReportAddress(const std::string& text);

// Appends the report for one target to `report_path`; true when an echo was answered.
bool WriteNetworkReport(const PingTarget& target, const std::string& report_path);

// All targets in order; true when any answered.
bool WriteNetworkReport(const std::vector<PingTarget>& targets, const std::string& report_path);

}  // namespace veltrano
