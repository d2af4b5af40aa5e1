// Who this installation is and what it runs on: the serial ("sn"), the device ID, the
// Windows version and edition the orchestrator asks about, local addresses, BIOS facts,
// host name and wireless presence. Every fact comes from CurrentPlatform().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltrano {

enum class EditionIndex : uint32_t {
  Starter = 0,
  Ultimate = 1,
  Home = 2,
  Education = 3,
  Enterprise = 4,
  Professional = 5,
  Government = 6,
  Unknown = 7,
};

struct BiosInfo {
  std::string product;       // sent as "deviceType"
  std::string manufacturer;  // sent as "deviceName"
};

// 32 upper-case hex digits, generated once and kept enciphered as setting "Serial".
std::string GetDeviceSerial();
// The firmware UUID, else the machine ID, else the serial.
std::string GetDeviceUuid();

bool IsWindowsMajor6();
// 0 when the version is unknown.
uint32_t GetOsBuildNumber();
// "win10", "win11", "win2016_2019", "win8.1", "win2012R2", "win8", "win2012", "win7",
// "win2008R2" or empty.
std::string GetOsShortName();
std::string GetOsDisplayName(const std::string& short_name);

EditionIndex GetEditionIndex();
// Empty for Unknown. Chinese names when the UI language is 2052, unless `english_only`.
std::string GetEditionName(EditionIndex index, bool english_only);
bool IsGovernmentEdition();

// Whether this system is in the orchestrator's list of allowed systems (objects with
// "version", "edition", "arch"). Outputs the short OS name and the display edition name.
bool MatchOsList(const std::string& list, std::string& short_name, std::string& edition_name);

// The local IPv4 addresses with their prefix ("10.0.0.5/24"), loopback left out, joined by ",".
std::string GetLocalIPv4List();
// The address of the last table entry on that interface; empty when none.
std::string GetInterfaceIPv4(uint32_t interface_index);

BiosInfo GetBiosInfo();
// At most 256 characters, escaped for JSON.
std::string GetHostName();
bool HasWirelessInterface();

// The client's version without its last component (1.2.3.4 -> 1.2.3). `out` is left as it was
// on failure.
bool ClientVersion(std::string& out);

// A DWORD under HKEY_LOCAL_MACHINE; failures are logged (numbered message 1587).
std::optional<uint32_t> ReadRegistryDword(const std::string& path, const std::string& name);

}  // namespace veltrano
