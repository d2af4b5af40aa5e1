/*
 * Holds settable machine facts and a predictable random source for tests. Addresses and masks are
 * packed with the first octet in the lowest byte, whatever the host's byte order. Each reader
 * reports its error code through the out parameter when one is given and returns nothing whenever
 * that code is non-zero.
 */
#include "FakeSystemFacts.h"

#include <arpa/inet.h>

namespace veltrano::testing {

uint32_t PackIPv4(const std::string& dotted) {
  in_addr parsed{};
  if (inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&parsed.s_addr);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void FakeSystemFacts::AddAddress(const std::string& dotted, uint32_t prefix,
                                 uint32_t interface_index, const std::string& interface_name) {
  // Mask with `prefix` leading one bits, in the same first-octet-lowest order.
  uint32_t host_order =
      prefix == 0 ? 0 : (prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1));
  uint32_t mask = ((host_order >> 24) & 0xFF) | (((host_order >> 16) & 0xFF) << 8) |
                  (((host_order >> 8) & 0xFF) << 16) | ((host_order & 0xFF) << 24);
  addresses.push_back({PackIPv4(dotted), mask, interface_index, interface_name});
}

std::string FakeSystemFacts::FirmwareField(const std::string& name) {
  auto it = firmware.find(name);
  return it == firmware.end() ? std::string() : it->second;
}

std::optional<std::vector<platform::Ipv4Entry>> FakeSystemFacts::Ipv4Addresses(uint32_t* error) {
  if (error) *error = address_error;
  // The error code is written even when it is zero, so callers see their out value cleared on
  // success.
  if (address_error != 0) return std::nullopt;
  return addresses;
}

std::optional<bool> FakeSystemFacts::HasWirelessInterface(uint32_t* error) {
  if (error) *error = wireless_error;
  if (wireless_error != 0) return std::nullopt;
  return wireless;
}

bool FakeRandomSource::Fill(uint8_t* buffer, size_t length) {
  // Calls are counted even when the fill fails. `next_` is a uint8_t, so after 0xFF the sequence
  // wraps back to 0x00.
  ++calls;
  if (fail) return false;
  for (size_t i = 0; i < length; ++i) buffer[i] = next_++;
  return true;
}

}  // namespace veltrano::testing
