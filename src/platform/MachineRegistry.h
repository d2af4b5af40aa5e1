// Machine-wide registry values (HKEY_LOCAL_MACHINE) the client reads or repairs.
// Paths use backslashes as on Windows; on Linux a stand-in with configured values answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltrano::platform {

enum class RegistryStep { Open, Query };

struct RegistryError {
  RegistryStep step = RegistryStep::Open;
  uint32_t code = 0;
};

class MachineRegistry {
 public:
  virtual ~MachineRegistry() = default;
  virtual std::optional<uint32_t> ReadDword(const std::string& path, const std::string& name,
                                            RegistryError* error = nullptr) = 0;
  virtual std::optional<std::string> ReadString(const std::string& path, const std::string& name,
                                                RegistryError* error = nullptr) = 0;
  virtual uint32_t WriteDword(const std::string& path, const std::string& name, uint32_t value) = 0;
};

}  // namespace veltrano::platform
