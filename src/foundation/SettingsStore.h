// The settings section "Settings": plain integers, enciphered account strings, plain and
// binary strings, over the platform's settings backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrano {

enum class SettingType { Integer, String, Enciphered, Binary };

struct SettingKeyInfo {
  const char* key;
  SettingType type;
  int64_t int_default;       // Integer keys
  const char* text_default;  // other kinds
};

// Every key the client knows, with its kind and default.
const std::vector<SettingKeyInfo>& SettingKeyTable();
const SettingKeyInfo* FindSettingKey(const std::string& key);

// Enciphered strings. `read_error` (when given) receives 0, or the store's error when the value
// or the cipher key could not be read (the default is returned then); an absent value is no
// error.
std::string GetSettingString(const std::string& key, const std::string& default_value = {},
                             uint32_t* read_error = nullptr);
bool SetSettingString(const std::string& key, const std::string& value, uint32_t* error = nullptr);

// Integers (DWORD values; defaults may be negative, as -1 reads back as 0xFFFFFFFF).
uint32_t GetSettingInt(const std::string& key, uint32_t default_value);
// Logs "Failed to save %s to registry, error code:%u" on failure.
bool SetSettingInt(const std::string& key, uint32_t value, uint32_t* error = nullptr);

// Plain strings.
std::string GetSettingPlainString(const std::string& key, const std::string& default_value = {});
bool SetSettingPlainString(const std::string& key, const std::string& value,
                           uint32_t* error = nullptr);

// Binary strings: the UTF-16LE characters of the text without terminator.
std::string GetSettingBinaryString(const std::string& key);
bool SetSettingBinaryString(const std::string& key, const std::string& value,
                            uint32_t* error = nullptr);

bool RemoveSetting(const std::string& key);

// Registers the value of a secret setting ("AuthToken", "OtpRecover") with the log, which then
// masks it (AddLogSecret). Reading and writing those settings does it; so does SettingsBatch.
void NoteSecretSetting(const std::string& key, const std::string& value);

// Rewrites older plain account values in enciphered form, then values still enciphered with the
// shared key with this user's key (once, at login-window start).
void MigratePlainSettings();
// The second half of the above; returns how many values were written again.
int ReencipherSharedKeySettings();

// The settings cipher, exposed for the tests and the CLI: text -> upper-case hex with this
// user's key, and back (a value of the shared key is read too). Empty when the key is not
// available.
std::string EncipherSettingText(const std::string& text);
std::string DecipherSettingText(const std::string& hex);

// This user's key of the cipher (foundation/SettingsKey.h): values are written with it; values
// written with the shared key ("SettingsCipherKey", default built in) are still read. Empty
// while it cannot be read; enciphered writes fail meanwhile.
std::string SettingsCipherKeyHex();

}  // namespace veltrano
