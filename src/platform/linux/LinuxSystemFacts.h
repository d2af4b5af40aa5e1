// Machine facts on Linux: DMI fields, /etc/machine-id, getifaddrs, gethostname and the
// wireless markers under /sys/class/net.
#pragma once

#include <string>

#include "platform/SystemFacts.h"

namespace veltrano::platform {

class LinuxSystemFacts : public SystemFacts {
 public:
  // `root` is put before every /sys and /etc path, so tests can use a fake tree.
  explicit LinuxSystemFacts(std::string root = {});

  // Only names made of a-z and underscores are read: the name becomes part of a path.
  std::string FirmwareField(const std::string& name) override;
  // /etc/machine-id as an upper-case UUID text (8-4-4-4-12); empty when absent or malformed.
  std::string MachineId() override;
  std::string HostName() override;
  std::optional<std::vector<Ipv4Entry>> Ipv4Addresses(uint32_t* error = nullptr) override;
  // True when any interface under /sys/class/net has a "wireless" or "phy80211" entry.
  std::optional<bool> HasWirelessInterface(uint32_t* error = nullptr) override;

 private:
  std::string root_;
};

}  // namespace veltrano::platform
