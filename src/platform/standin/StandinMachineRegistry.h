// HKEY_LOCAL_MACHINE values for a Linux host: an in-memory table, filled by the demo or the
// tests, optionally from a text file named by VELTRANO_STANDIN_REGISTRY. Key paths and value
// names are matched without regard to ASCII case, as the registry does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "platform/MachineRegistry.h"

namespace veltrano::platform {

class StandinMachineRegistry : public MachineRegistry {
 public:
  static constexpr const char* kEnvironmentVariable = "VELTRANO_STANDIN_REGISTRY";
  static constexpr uint32_t kErrorFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
  static constexpr uint32_t kErrorUnsupportedType = 1630;  // ERROR_UNSUPPORTED_TYPE

  StandinMachineRegistry() = default;

  // Missing key: {Open, 2}; missing value: {Query, 2}; a value of the other kind:
  // {Query, 1630}.
  std::optional<uint32_t> ReadDword(const std::string& path, const std::string& name,
                                    RegistryError* error = nullptr) override;
  std::optional<std::string> ReadString(const std::string& path, const std::string& name,
                                        RegistryError* error = nullptr) override;
  // Creates the key when missing, as RegCreateKeyEx would; returns 0.
  uint32_t WriteDword(const std::string& path, const std::string& name, uint32_t value) override;

  void SetDword(const std::string& path, const std::string& name, uint32_t value);
  void SetString(const std::string& path, const std::string& name, const std::string& value);
  // An empty key (no values) still opens.
  void CreateKey(const std::string& path);
  void RemoveValue(const std::string& path, const std::string& name);
  void Clear();

  // Loads lines "HKLM\path\to\key|ValueName|dword|123" (decimal or 0x-hex) and
  // "HKLM\path\to\key|ValueName|sz|text" (text runs to the end of the line; UTF-8).
  // Blank lines and lines starting with '#' are skipped. Bad lines are skipped too and
  // counted in `bad_lines` with the first one described in `problem`. False when the file
  // cannot be read.
  bool LoadFile(const std::string& file, size_t* bad_lines = nullptr,
                std::string* problem = nullptr);
  // LoadFile on the file named by VELTRANO_STANDIN_REGISTRY, when set. Problems go to
  // standard error (the log is not up yet when the platform is created).
  void LoadFromEnvironment();

 private:
  using Value = std::variant<uint32_t, std::string>;
  using Key = std::map<std::string, Value>;  // lower-cased value name -> value

  static std::string NormalisePath(const std::string& path);
  static std::string Lower(const std::string& text);
  const Value* FindLocked(const std::string& path, const std::string& name,
                          RegistryError* error) const;

  mutable std::mutex mutex_;
  std::map<std::string, Key> keys_;  // normalised path -> values
};

}  // namespace veltrano::platform
