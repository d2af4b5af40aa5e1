// The demo installer zorvik-sim offers with an upgrade: a small shell script that installs
// nothing and records that it ran, so tests and the demo can see the client start it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace veltrano::sim {

// Where the installer is served; the upgrade answer points here.
inline constexpr char kDemoInstallerPath[] = "/sim/installer/setup.exe";

// The switches of the scenario's "upgrade.installer" object.
struct DemoInstaller {
  std::string checksum = "right";  // right, wrong or empty: the "checksum" of the upgrade answer
  uint64_t size = 0;               // bytes served, the script padded with comment lines; 0 = script
  uint64_t bytes_per_second = 0;   // 0: as fast as the connection goes
  std::string version;             // the offered version, recorded by the script
};

// Reads "installer" from the scenario's "upgrade" section. False when it is malformed (`error`
// says where); a section without "installer" gives the defaults and `present` false.
bool ReadDemoInstaller(const nlohmann::json& upgrade, DemoInstaller* installer, bool* present,
                       std::string* error);

uint64_t DemoInstallerSize(const DemoInstaller& installer);
// The bytes [offset, offset + length) of the installer.
void FillDemoInstaller(const DemoInstaller& installer, uint64_t offset, size_t length,
                       std::string* buffer);
// The checksum the upgrade answer carries: the installer's MD5 (right), the MD5 of other bytes
// (wrong), or "" (empty).
std::string DemoInstallerChecksum(const DemoInstaller& installer);

}  // namespace veltrano::sim
