// veltrano-cli device
#include <iostream>

#include "cli/CliCommon.h"
#include "foundation/DeviceIdentity.h"

namespace veltrano::cli {

namespace {

const char kDeviceUsage[] =
    "usage: veltrano-cli device\n"
    "Prints what the client tells the orchestrator about this device: serial (sn), device ID,\n"
    "OS short name, display name, edition and build, BIOS facts, host name, IPv4 addresses.\n";

}  // namespace

// Takes no arguments and calls InitCli before any device query. Each fact is read at the moment
// its line is printed.
int RunDevice(Args args) {
  if (WantsHelp(args)) {
    std::cout << kDeviceUsage;
    return kExitOk;
  }
  if (!args.empty()) return UsageError("device takes no arguments", kDeviceUsage);
  InitCli();
  // The version is preset so that "unknown" is printed if ClientVersion does not write it.
  std::string version = "unknown";
  ClientVersion(version);
  // Fetched once because it is printed and also passed to GetOsDisplayName.
  std::string short_name = GetOsShortName();
  // Read once into bios; only the manufacturer and product are printed.
  BiosInfo bios = GetBiosInfo();
  std::cout << "serial:        " << GetDeviceSerial() << "\n"
            << "device id:     " << GetDeviceUuid() << "\n"
            << "client:        " << version << "\n"
            << "os:            " << short_name << " (" << GetOsDisplayName(short_name) << ")\n"
            << "edition:       " << GetEditionName(GetEditionIndex(), true) << "\n"
            << "build:         " << GetOsBuildNumber() << "\n"
            << "manufacturer:  " << bios.manufacturer << "\n"
            << "product:       " << bios.product << "\n"
            << "host name:     " << GetHostName() << "\n"
            << "wireless:      " << (HasWirelessInterface() ? "yes" : "no") << "\n"
            << "ipv4:          " << GetLocalIPv4List() << "\n";
  return kExitOk;
}

}  // namespace veltrano::cli
