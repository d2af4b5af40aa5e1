// Raw storage of the settings section: named values of three kinds, like the registry's
// DWORD, string and binary values. No cipher here; that lives in the settings store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::platform {

enum class SettingKind { Integer = 1, String = 2, Binary = 3 };

struct SettingEntry {
  std::string key;
  SettingKind kind = SettingKind::String;
  int64_t integer = 0;
  std::string bytes;  // string (UTF-8) or binary value
};

class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // Readers return nullopt when the value is absent or has another kind, or the store fails;
  // `error` (when given) receives 0 or a system error code.
  virtual std::optional<uint32_t> ReadInteger(const std::string& key,
                                              uint32_t* error = nullptr) = 0;
  virtual std::optional<std::string> ReadString(const std::string& key,
                                                uint32_t* error = nullptr) = 0;
  virtual std::optional<std::string> ReadBinary(const std::string& key,
                                                uint32_t* error = nullptr) = 0;
  // Writers return 0 or a system error code (errno-style values).
  virtual uint32_t WriteInteger(const std::string& key, uint32_t value) = 0;
  virtual uint32_t WriteString(const std::string& key, const std::string& value) = 0;
  virtual uint32_t WriteBinary(const std::string& key, const std::string& bytes) = 0;
  // Writes all entries or none (one transaction); 0 or the error code.
  virtual uint32_t WriteBatch(const std::vector<SettingEntry>& entries) = 0;
  virtual uint32_t Remove(const std::string& key) = 0;
  virtual std::vector<SettingEntry> List() = 0;
  // The file that holds the settings (the settings cipher's key file lives beside it); empty
  // for a store without one.
  virtual std::string Location() const { return {}; }
  // A readable text for an error code returned above.
  virtual std::string DescribeError(uint32_t code) const { return "error " + std::to_string(code); }
};

}  // namespace veltrano::platform
