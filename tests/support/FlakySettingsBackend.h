// A settings backend that passes everything to a real one, except that reads can be made to
// fail (as an unreadable or locked database does), for all keys or for chosen ones.
#pragma once

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "platform/SettingsBackend.h"

namespace veltrano::testing {

class FlakySettingsBackend : public platform::SettingsBackend {
 public:
  explicit FlakySettingsBackend(platform::SettingsBackend& real) : real_(real) {}

  // Reads of `keys` fail with EIO; an empty set makes every read fail.
  void FailReads(std::set<std::string> keys = {}) {
    std::lock_guard lock(mutex_);
    failing_ = true;
    keys_ = std::move(keys);
  }
  void Recover() {
    std::lock_guard lock(mutex_);
    failing_ = false;
  }

  std::optional<uint32_t> ReadInteger(const std::string& key, uint32_t* error) override {
    if (Fails(key, error)) return std::nullopt;
    return real_.ReadInteger(key, error);
  }
  std::optional<std::string> ReadString(const std::string& key, uint32_t* error) override {
    if (Fails(key, error)) return std::nullopt;
    return real_.ReadString(key, error);
  }
  std::optional<std::string> ReadBinary(const std::string& key, uint32_t* error) override {
    if (Fails(key, error)) return std::nullopt;
    return real_.ReadBinary(key, error);
  }
  uint32_t WriteInteger(const std::string& key, uint32_t value) override {
    return real_.WriteInteger(key, value);
  }
  uint32_t WriteString(const std::string& key, const std::string& value) override {
    return real_.WriteString(key, value);
  }
  uint32_t WriteBinary(const std::string& key, const std::string& bytes) override {
    return real_.WriteBinary(key, bytes);
  }
  uint32_t WriteBatch(const std::vector<platform::SettingEntry>& entries) override {
    return real_.WriteBatch(entries);
  }
  uint32_t Remove(const std::string& key) override { return real_.Remove(key); }
  std::vector<platform::SettingEntry> List() override { return real_.List(); }
  std::string Location() const override { return real_.Location(); }

 private:
  bool Fails(const std::string& key, uint32_t* error) {
    std::lock_guard lock(mutex_);
    const bool fails = failing_ && (keys_.empty() || keys_.count(key) != 0);
    if (fails && error) *error = EIO;
    return fails;
  }

  platform::SettingsBackend& real_;
  std::mutex mutex_;
  bool failing_ = false;
  std::set<std::string> keys_;
};

}  // namespace veltrano::testing
