// Machine facts and a random source with values set by the test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/RandomSource.h"
#include "platform/SystemFacts.h"

namespace veltrano::testing {

class FakeSystemFacts : public platform::SystemFacts {
 public:
  std::map<std::string, std::string> firmware;  // field name -> value
  std::string machine_id;
  std::string host_name;
  std::vector<platform::Ipv4Entry> addresses;
  uint32_t address_error = 0;  // non-zero: the address table cannot be read
  bool wireless = false;
  uint32_t wireless_error = 0;  // non-zero: the interface table cannot be read

  // Adds an address given as dotted text and prefix length.
  void AddAddress(const std::string& dotted, uint32_t prefix, uint32_t interface_index,
                  const std::string& interface_name = "eth0");

  std::string FirmwareField(const std::string& name) override;
  std::string MachineId() override { return machine_id; }
  std::string HostName() override { return host_name; }
  std::optional<std::vector<platform::Ipv4Entry>> Ipv4Addresses(uint32_t* error) override;
  std::optional<bool> HasWirelessInterface(uint32_t* error) override;
};

// Hands out the bytes 0x00, 0x01, 0x02 ... in turn, or fails when told to.
class FakeRandomSource : public platform::RandomSource {
 public:
  bool fail = false;
  int calls = 0;
  bool Fill(uint8_t* buffer, size_t length) override;

 private:
  uint8_t next_ = 0;
};

// "a.b.c.d" as the tables hold it (first octet in the lowest byte); 0 for malformed text.
uint32_t PackIPv4(const std::string& dotted);

}  // namespace veltrano::testing
