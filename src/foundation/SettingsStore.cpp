/*
 * Reads and writes named settings through the platform's settings backend in four forms:
 * enciphered strings, plain strings, integers and UTF-16LE binary strings. An enciphered value is
 * the text plus zero padding as AES-128 blocks, stored as upper-case hex. Writing always uses the
 * user's key. Reading tries the user's key and falls back to the shared key when the result does
 * not look like something this code wrote. ReencipherSharedKeySettings rewrites the known
 * enciphered values that only the shared key opens, and MigratePlainSettings first enciphers old
 * plain values. Writing or removing the shared key setting clears the cached keys.
 */
#include "foundation/SettingsStore.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cerrno>

#include "build_config.h"
#include "foundation/Logging.h"
#include "foundation/SettingsKey.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

using platform::SettingsBackend;

SettingsBackend& Backend() { return *platform::CurrentPlatform().settings; }

void LogReadFailure(const std::string& key, uint32_t error) {
  // Called with every read's code; a zero code logs nothing.
  if (error == 0) return;
  WriteLogF(kLogError, "Failed to read %s from the settings store, error code:%u (%s)",
            {key, error, Backend().DescribeError(error)});
}

int HexNibbleOr255(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 255;  // not a digit: counts as 255, kept to 8 bits with its partner
}

bool KeyBytes(const std::string& hex, unsigned char key[16]) {
  if (!IsSettingsKeyHex(hex)) return false;
  for (size_t i = 0; i < 16; ++i)
    key[i] = static_cast<unsigned char>(HexNibbleOr255(hex[2 * i]) * 16 + HexNibbleOr255(hex[2 * i + 1]));
  return true;
}

// AES-128 on whole 16-byte blocks, each block on its own (no chaining, no IV).
bool AesBlocks(std::string& data, bool encrypt, const std::string& key_hex) {
  unsigned char key[16];
  // Both callers pass whole blocks and padding is off, so the output length equals the input
  // length and the blocks are worked in place.
  if (data.size() % 16 != 0 || !KeyBytes(key_hex, key)) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int out_len = 0;
  bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(data.data()), &out_len,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) == 1 &&
      out_len == static_cast<int>(data.size());
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Copies the code to error when one is given, logs only a non-zero code, and turns the code into a
// success flag.
bool ReportWrite(const std::string& key, uint32_t code, uint32_t* error, const char* format) {
  if (error) *error = code;
  if (code == 0) return true;
  WriteLogF(kLogError, format, {key, code});
  return false;
}

}  // namespace

void NoteSecretSetting(const std::string& key, const std::string& value) {
  // The session token and the recovery code: whatever line they turn up in is masked.
  if (strcasecmp(key.c_str(), "AuthToken") == 0 || strcasecmp(key.c_str(), "OtpRecover") == 0)
    AddLogSecret(value);
}

const std::vector<SettingKeyInfo>& SettingKeyTable() {
  using T = SettingType;
  // Built once, on first use. Each entry gives the name, how the value is stored, an integer
  // default and a string default.
  static const std::vector<SettingKeyInfo> table = {
      {"AuthToken", T::Enciphered, 0, ""},
      {"AuthUrl", T::Enciphered, 0, ""},
      {"CustomerId", T::Enciphered, 0, ""},
      {"CustomerIdStr", T::Binary, 0, ""},
      {"Username", T::Enciphered, 0, ""},
      {"Password", T::Enciphered, 0, ""},
      {"ThirdUser", T::Binary, 0, ""},
      {"IninialCustomerId", T::String, 0, ""},
      {"DebugOrchUrl", T::String, 0, ""},
      {"HeartbeatUrl", T::Enciphered, 0, ""},
      {"HeartbeatInterval", T::Integer, 10, ""},
      {"HeartbeatTimeout", T::Integer, 120000, ""},
      {"GatewayIp", T::Enciphered, 0, ""},
      {"FilterVerify", T::Enciphered, 0, ""},
      {"FilterVersion", T::Enciphered, 0, ""},
      {"CpeId", T::Integer, -1, ""},
      {"Serial", T::Enciphered, 0, ""},
      {"OsList", T::Enciphered, 0, ""},
      {"ProcessList", T::Enciphered, 0, ""},
      {"OtpToken", T::Integer, 0, ""},
      {"OtpRecover", T::Enciphered, 0, ""},
      {"LastSsoAuthMethod", T::Enciphered, 0, ""},
      {"LastDingDingid", T::Enciphered, 0, ""},
      {"EnableOuterAuth2", T::Integer, 0, ""},
      {"LastSupportSso", T::Integer, 0, ""},
      {"LastSupportDingDing", T::Integer, 0, ""},
      {"ShowForgetPass", T::Integer, 1, ""},
      {"ShowChangePass", T::Integer, 1, ""},
      {"SupportCustomLogo", T::Integer, 0, ""},
      {"InnerLoginAutoLogin", T::Integer, 0, ""},
      {"OuterLoginAutoLogin", T::Integer, 0, ""},
      {"InnerLoginRememberPass", T::Integer, 0, ""},
      {"AgreePrivacyPolicy", T::Integer, 0, ""},
      {"PrivacyVersion", T::Enciphered, 0, ""},
      {"OauthBrowerRet", T::Enciphered, 0, ""},
      {"OauthDebugRet", T::String, 0, ""},
      {"UpgradeNoteId", T::Enciphered, 0, ""},
      {"SkipVersion", T::Enciphered, 0, ""},
      {"UpgradeLaterBtnClickDate", T::Enciphered, 0, ""},
      {"UpgradeLaterBtnClickVersion", T::Enciphered, 0, ""},
      {"DisableUpgrade", T::Integer, 0, ""},
      {"QueryNoteInterval", T::Integer, 60, ""},
      {"LangId", T::Integer, 0, ""},
      {"GeoId", T::Enciphered, 0, ""},
      {"OrchErroResVersion", T::Enciphered, 0, ""},
      {"OrchErroResBinary", T::Binary, 0, ""},
      {"OldCustomerId", T::Enciphered, 0, ""},
      {"OldUsername", T::Enciphered, 0, ""},
      {"DiagnosisResult", T::Integer, 0, ""},
      {"CrashFileName", T::String, 0, ""},
      {"ErrorHasFix", T::Integer, -1, ""},
      {"DisableRegistryCheck", T::Integer, 0, ""},
      {"DisableStopDPWhenSleep", T::Integer, 0, ""},
      {"EnableHotspot", T::Integer, 1, ""},
      {"EnableEcbPublicKey", T::Integer, 1, ""},
      {"AutoStart", T::Integer, 0, ""},
      // Our own: what the Windows build had built in.
      {kSharedKeySetting, T::String, 0, VELTRANO_DEFAULT_SETTINGS_KEY},
      {"DiscoveryPrimaryUrl", T::String, 0, VELTRANO_DISCOVERY_PRIMARY},
      {"DiscoveryBackupUrl", T::String, 0, VELTRANO_DISCOVERY_BACKUP},
      {"DialUserName", T::String, 0, "dial"},            // gateway gave no "ipsecName"
      {"DialPassword", T::String, 0, "dial"},            // nor "ipsecPassword"
      {"DialPresharedKey", T::String, 0, "passphrase"},  // nor "psk"
      // The network check's targets, in their order: address, name, name, address.
      {"DiagnosisPingAddress1", T::String, 0, "114.114.114.114"},
      {"DiagnosisPingDomain1", T::String, 0, VELTRANO_PING_DOMAIN_CN},
      {"DiagnosisPingDomain2", T::String, 0, VELTRANO_PING_DOMAIN_INTL},
      {"DiagnosisPingAddress2", T::String, 0, "8.8.8.8"},
      // Lowest TLS version the HTTP client accepts, "1.2" or "1.3" (foundation/TlsPolicy.h).
      {"TlsMinimumVersion", T::String, 0, "1.2"},
  };
  return table;
}

const SettingKeyInfo* FindSettingKey(const std::string& key) {
  for (const auto& info : SettingKeyTable()) {
    // A linear search that ignores case; the first matching entry wins.
    if (strcasecmp(info.key, key.c_str()) == 0) return &info;
  }
  return nullptr;
}

// Failures are swallowed: a key that cannot be read gives an empty string, which Encipher turns
// into an empty result.
std::string SettingsCipherKeyHex() { return UserSettingsKeyHex(nullptr); }

namespace {

std::string Encipher(const std::string& text, const std::string& key_hex) {
  // Always 1 to 16 bytes of zero padding: a whole zero block when the length is a multiple of 16.
  std::string data = text;
  // Rounds down to a whole block and adds one: 5 bytes become 16 and 16 become 32, so every value
  // ends with the zero byte that the reader's cut and LooksWritten rely on.
  data.resize(text.size() - text.size() % 16 + 16, '\0');
  if (!AesBlocks(data, true, key_hex)) return {};
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(data.size() * 2);
  for (unsigned char c : data) {
    // Two upper-case digits per byte, so a stored value is always a multiple of 32 characters
    // long.
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The blocks of the stored hex text, deciphered; false when the key is not usable.
bool DecipherBlocks(const std::string& hex, const std::string& key_hex, std::string* data) {
  data->clear();
  data->reserve(hex.size() / 2);
  // An odd trailing digit is dropped and the bytes are then cut to whole blocks: 40 hex digits
  // give 20 bytes, of which 16 are kept.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    *data += static_cast<char>((HexNibbleOr255(hex[i]) * 16 + HexNibbleOr255(hex[i + 1])) & 0xFF);
  data->resize(data->size() - data->size() % 16);  // whole blocks only
  return AesBlocks(*data, false, key_hex);
}

bool IsUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    // A decoded replacement character is rejected unless the input really holds those three bytes
    // at that place.
    if (DecodeUtf8(text, pos) == kReplacementCharacter && text.substr(start, 3) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

// What the cipher itself writes: text without a zero byte, then 1 to 16 zero bytes that end
// the last block. Another key's value deciphers to noise that almost never looks like this.
bool LooksWritten(const std::string& data) {
  const size_t end = data.find('\0');
  // Fails when there is no zero byte, when more than 16 bytes follow the text, or when any
  // non-zero byte comes after the first zero.
  if (end == std::string::npos || data.size() - end > 16) return false;
  if (data.find_first_not_of('\0', end) != std::string::npos) return false;
  return IsUtf8(std::string_view(data).substr(0, end));
}

// Deciphers with the user's key, or with the shared key for a value written before the user's
// key existed (`shared` set then). A value that looks right under neither is returned as the
// user's key gives it. 0 or the error of a key that could not be read.
uint32_t DecipherStored(const std::string& hex, std::string* text, bool* shared) {
  *shared = false;
  uint32_t error = 0;
  const std::string user_key = UserSettingsKeyHex(&error);
  if (error != 0) return error;
  std::string data;
  // Fails only when the key itself is unusable, reported as EINVAL.
  if (!DecipherBlocks(hex, user_key, &data)) return EINVAL;
  if (!LooksWritten(data)) {
    // Only a candidate: when the old key cannot be read, the value stays as the user's key
    // gives it rather than being lost.
    std::string old;
    uint32_t shared_error = 0;
    const std::string shared_key = SharedSettingsKeyHex(&shared_error);
    if (shared_error == 0 && DecipherBlocks(hex, shared_key, &old) && LooksWritten(old)) {
      data = old;
      *shared = true;
    }
  }
  *text = data.substr(0, data.find('\0'));
  return 0;
}

}  // namespace

std::string EncipherSettingText(const std::string& text) {
  return Encipher(text, SettingsCipherKeyHex());
}

std::string DecipherSettingText(const std::string& hex) {
  std::string text;
  bool shared = false;
  // Any failure gives the empty string, which cannot be told apart from an empty value.
  return DecipherStored(hex, &text, &shared) == 0 ? text : std::string();
}

std::string GetSettingString(const std::string& key, const std::string& default_value,
                             uint32_t* read_error) {
  if (read_error) *read_error = 0;
  uint32_t error = 0;
  auto value = Backend().ReadString(key, &error);
  LogReadFailure(key, error);
  const std::string text = value.value_or(default_value);
  // A stored value equal to the default, including a missing one, is returned as it is, without
  // deciphering.
  if (error == 0 && text != default_value) {
    // A length not divisible by 16 cannot be enciphered hex; it is logged as message 1314 and the
    // default is returned.
    if (text.size() % 16 != 0) {
      WriteLogId(kLogError, 1314, {key});
      return default_value;
    }
    std::string value;
    bool shared = false;
    error = DecipherStored(text, &value, &shared);
    if (error == 0) {
      // Reading a token or a recovery code also registers it for masking in the log.
      NoteSecretSetting(key, value);
      return value;
    }
    LogReadFailure(key, error);
  }
  // A decipher failure is both logged and reported, and the caller still gets the default.
  if (read_error) *read_error = error;
  return default_value;
}

bool SetSettingString(const std::string& key, const std::string& value, uint32_t* error) {
  if (error) *error = 0;
  // A value enciphered with a stand-in for a key that could not be read would be lost for good.
  uint32_t key_error = 0;
  // Writing needs the user's key itself; unlike reading, there is no fallback to the shared key.
  const std::string key_hex = UserSettingsKeyHex(&key_error);
  if (key_error != 0)
    return ReportWrite(key, key_error, error, "Failed to save %s to registry, error code:%d");
  NoteSecretSetting(key, value);
  std::string hex = Encipher(value, key_hex);
  // An empty encipher result is reported as EINVAL without touching the store.
  uint32_t code = hex.empty() ? static_cast<uint32_t>(EINVAL) : Backend().WriteString(key, hex);
  return ReportWrite(key, code, error, "Failed to save %s to registry, error code:%d");
}

uint32_t GetSettingInt(const std::string& key, uint32_t default_value) {
  uint32_t error = 0;
  auto value = Backend().ReadInteger(key, &error);
  LogReadFailure(key, error);
  // A failed or missing read gives the default.
  return value.value_or(default_value);
}

bool SetSettingInt(const std::string& key, uint32_t value, uint32_t* error) {
  return ReportWrite(key, Backend().WriteInteger(key, value), error,
                     "Failed to save %s to registry, error code:%u");
}

std::string GetSettingPlainString(const std::string& key, const std::string& default_value) {
  uint32_t error = 0;
  auto value = Backend().ReadString(key, &error);
  LogReadFailure(key, error);
  return value.value_or(default_value);
}

bool SetSettingPlainString(const std::string& key, const std::string& value, uint32_t* error) {
  // The cached keys are dropped first, so the next read of the shared key sees the new value.
  if (strcasecmp(key.c_str(), kSharedKeySetting) == 0) ForgetSettingsKeys();
  return ReportWrite(key, Backend().WriteString(key, value), error,
                     "Failed to save %s to registry, error code:%u");
}

std::string GetSettingBinaryString(const std::string& key) {
  uint32_t error = 0;
  auto value = Backend().ReadBinary(key, &error);
  LogReadFailure(key, error);
  return value ? Utf16LeBytesToUtf8(*value) : std::string();
}

bool SetSettingBinaryString(const std::string& key, const std::string& value, uint32_t* error) {
  return ReportWrite(key, Backend().WriteBinary(key, Utf8ToUtf16LeBytes(value)), error,
                     "Failed to save %s to registry, error code:%u");
}

bool RemoveSetting(const std::string& key) {
  if (strcasecmp(key.c_str(), kSharedKeySetting) == 0) ForgetSettingsKeys();
  return Backend().Remove(key) == 0;
}

void MigratePlainSettings() {
  bool all_enciphered = true;
  for (const char* key : {"Username", "Password", "CustomerId", "AuthUrl", "HeartbeatUrl"}) {
    // Enciphered values are multiples of 32 characters long, and an empty value counts as one too;
    // any other length among these five means plain values remain.
    if (GetSettingPlainString(key).size() % 32 != 0) all_enciphered = false;
  }
  if (!all_enciphered) {
    for (const char* key : {"Username", "Password", "CustomerId", "AuthUrl", "Serial",
                            "FilterVerify", "FilterVersion", "HeartbeatUrl", "AuthToken"}) {
      std::string plain = GetSettingPlainString(key);
      if (plain.empty()) continue;
      // A Serial longer than 64 UTF-16 units counts as already enciphered and is left alone.
      if (std::string_view(key) == "Serial" && Utf8ToUtf16(plain).size() > 64)
        continue;  // already enciphered
      SetSettingString(key, plain);
    }
  }
  // Runs whether or not plain values were found.
  ReencipherSharedKeySettings();
}

int ReencipherSharedKeySettings() {
  int rewritten = 0;
  for (const SettingKeyInfo& info : SettingKeyTable()) {
    if (info.type != SettingType::Enciphered) continue;
    const std::string stored = GetSettingPlainString(info.key);
    // Empty values and lengths not divisible by 16 cannot be enciphered values and are skipped.
    if (stored.empty() || stored.size() % 16 != 0) continue;
    std::string text;
    bool shared = false;
    // Only values that opened with the shared key are rewritten; values already under the user's
    // key, and unreadable ones, stay as they are.
    if (DecipherStored(stored, &text, &shared) != 0 || !shared) continue;
    if (SetSettingString(info.key, text)) ++rewritten;
  }
  if (rewritten > 0)
    WriteLogF(kLogInfo, "%d settings enciphered again with this user's key", {rewritten});
  return rewritten;
}

}  // namespace veltrano
