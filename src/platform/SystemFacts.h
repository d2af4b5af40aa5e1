// Facts about this machine: hardware identity, host name, addresses, interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::platform {

struct Ipv4Entry {
  uint32_t address = 0;  // first octet in the lowest byte, as the system's tables hold it
  uint32_t mask = 0;     // same byte order
  uint32_t interface_index = 0;
  std::string interface_name;
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // Firmware (DMI/SMBIOS) fields by their conventional names: "product_uuid", "product_name",
  // "sys_vendor", "board_name", "bios_vendor". Empty when unknown or unreadable.
  virtual std::string FirmwareField(const std::string& name) = 0;
  // A stable per-installation machine identifier (empty when none).
  virtual std::string MachineId() = 0;
  virtual std::string HostName() = 0;
  // nullopt when the address table cannot be read; `error` receives the system error.
  virtual std::optional<std::vector<Ipv4Entry>> Ipv4Addresses(uint32_t* error = nullptr) = 0;
  // nullopt when the interface table cannot be read.
  virtual std::optional<bool> HasWirelessInterface(uint32_t* error = nullptr) = 0;
};

}  // namespace veltrano::platform
