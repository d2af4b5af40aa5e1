// The keys of the settings cipher.
//
// The user's key: 16 random bytes made once per settings store, kept in the user's Secret Service
// when one answers, else in the key file "settings.key" (mode 0600) beside the settings. A copy
// of the settings alone therefore reads nothing. Once the key went to the Secret Service, a
// marker file beside the settings says so, and while the service does not answer the key counts
// as unreadable (no second key is made that would orphan the values).
//
// The shared key: setting "SettingsCipherKey", default the build's key. Values written before
// the user's key existed are still read with it; they are written again with the user's key.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

inline constexpr char kSharedKeySetting[] = "SettingsCipherKey";
inline constexpr char kKeyFileName[] = "settings.key";
inline constexpr char kKeyInKeyringMarker[] = "settings.key-in-keyring";

// 32 upper-case hex digits, or empty with `error` (errno-style) when the key can be neither read
// nor made. Kept for the process per settings store once read; a failure is not kept.
std::string UserSettingsKeyHex(uint32_t* error);

// Where the user's key came from: "Secret Service", "key file" (empty before the first use).
std::string UserSettingsKeySource();

// The shared key as 32 hex digits; a value that is not 32 hex digits is logged and replaced by
// the build's key. On a failed read, the build's key for this call only and `error` says why.
std::string SharedSettingsKeyHex(uint32_t* error);

// Forgets the keys kept (the shared key setting changed, tests).
void ForgetSettingsKeys();

bool IsSettingsKeyHex(const std::string& hex);

}  // namespace veltrano
