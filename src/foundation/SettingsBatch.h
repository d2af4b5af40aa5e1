// Settings written together: all of them or none, in one transaction of the store, so that a
// crash or a failed write never leaves half of them (a sign-in's token without its user name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SettingsBackend.h"

namespace veltrano {

class SettingsBatch {
 public:
  // The same kinds and encodings as the single writers of SettingsStore.h.
  void SetString(const std::string& key, const std::string& value);  // enciphered
  void SetInt(const std::string& key, uint32_t value);
  void SetPlainString(const std::string& key, const std::string& value);
  void SetBinaryString(const std::string& key, const std::string& value);

  bool empty() const { return entries_.empty(); }

  // Writes every value, or none: on failure the store is as before, the failure is logged and
  // `error` (when given) receives the store's code. The batch is empty afterwards.
  bool Commit(uint32_t* error = nullptr);

 private:
  std::vector<platform::SettingEntry> entries_;
  bool failed_ = false;  // a value could not be prepared (enciphered)
  std::string failed_key_;
};

}  // namespace veltrano
