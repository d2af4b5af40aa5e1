/*
 * Collects setting entries in memory and hands them to the backend's WriteBatch in a single call
 * at Commit. String values are enciphered as they are added. If enciphering fails, the first
 * failing key is remembered and Commit writes nothing, reporting EINVAL.
 */
#include "foundation/SettingsBatch.h"

#include <cerrno>

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"

namespace veltrano {

using platform::SettingEntry;
using platform::SettingKind;

void SettingsBatch::SetString(const std::string& key, const std::string& value) {
  NoteSecretSetting(key, value);
  std::string hex = EncipherSettingText(value);
  // Only the first failing key is kept for the log; the entry is still queued, but it is never
  // written.
  if (hex.empty() && !failed_) {
    failed_ = true;
    failed_key_ = key;
  }
  entries_.push_back({key, SettingKind::String, 0, std::move(hex)});
}

void SettingsBatch::SetInt(const std::string& key, uint32_t value) {
  entries_.push_back({key, SettingKind::Integer, value, {}});
}

void SettingsBatch::SetPlainString(const std::string& key, const std::string& value) {
  entries_.push_back({key, SettingKind::String, 0, value});
}

void SettingsBatch::SetBinaryString(const std::string& key, const std::string& value) {
  entries_.push_back({key, SettingKind::Binary, 0, Utf8ToUtf16LeBytes(value)});
}

bool SettingsBatch::Commit(uint32_t* error) {
  uint32_t code = 0;
  std::string key;
  if (failed_) {
    code = static_cast<uint32_t>(EINVAL);
    key = failed_key_;
  } else if (!entries_.empty()) {
    code = platform::CurrentPlatform().settings->WriteBatch(entries_);
    key = entries_.front().key;
  }
  // Counted before clearing, for the log: three entries give "<first key> and 2 more". An empty
  // batch returns true without touching the store.
  const size_t count = entries_.size();
  entries_.clear();
  failed_ = false;
  failed_key_.clear();
  if (error) *error = code;
  if (code == 0) return true;
  WriteLogF(kLogError, "Failed to save %s and %u more values to registry, error code:%u",
            {key, count - 1, code});
  return false;
}

}  // namespace veltrano
