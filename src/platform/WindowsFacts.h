// Version and edition facts of the Windows family the orchestrator asks about.
// Linux has no such facts: a stand-in answers with configured values.
#pragma once

#include <cstdint>
#include <optional>

namespace veltrano::platform {

struct OsVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t service_pack_major = 0;
  uint32_t service_pack_minor = 0;
  bool workstation = true;  // product type: workstation or server
};

class WindowsFacts {
 public:
  virtual ~WindowsFacts() = default;
  // nullopt when the version call fails.
  virtual std::optional<OsVersionInfo> Version() = 0;
  // Product type number of the edition; nullopt when the call fails.
  virtual std::optional<uint32_t> ProductType(const OsVersionInfo& version) = 0;
};

}  // namespace veltrano::platform
