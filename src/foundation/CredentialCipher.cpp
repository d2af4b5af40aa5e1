#include "foundation/CredentialCipher.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/RsaEncrypt.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"

namespace veltrano {

namespace {

constexpr uint32_t kMsgEncryptingOaep = 1599;

// The sign-in workers write these while other threads may read them; a worker runs at a
// time, but the key text is a std::string, so it is guarded anyway.
std::mutex g_key_mutex;
std::string g_public_key;

constexpr int kOaepUnknown = -1;
std::atomic<int> g_oaep{kOaepUnknown};

std::string_view TrimView(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// `list` is the array text with its quotes removed ("0,1"); compared element by element so
// that "10" or "21" do not count as 1.
bool ListContains(std::string_view list, std::string_view wanted) {
  while (true) {
    size_t comma = list.find(',');
    if (TrimView(list.substr(0, comma)) == wanted) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Overwrites a buffer that held a secret before it is released.
void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

std::string PublicKeyText() {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  return g_public_key;
}

void SetPublicKeyText(const std::string& key_text) {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  g_public_key = key_text;
}

bool OaepEnabled() {
  int state = g_oaep.load();
  if (state != kOaepUnknown) return state != 0;
  int from_setting = GetSettingInt("EnableEcbPublicKey", 1) != 0 ? 1 : 0;
  // A concurrent SetOaepEnabled wins over the setting.
  if (g_oaep.compare_exchange_strong(state, from_setting)) return from_setting != 0;
  return state != 0;
}

void SetOaepEnabled(bool enabled) { g_oaep.store(enabled ? 1 : 0); }

void ApplyPublicKeyAnswer(const std::string& answer) {
  std::string key = GetJsonString(answer, "key");
  SetPublicKeyText(key);
  WriteDebugLogF("Get public key successfully. key: %s", {key});
  if (OaepEnabled() && !ListContains(GetJsonArrayText(answer, "rsaType"), "1"))
    SetOaepEnabled(false);
}

std::string EncryptCredential(const std::string& text) {
  std::string key = PublicKeyText();
  if (key.empty()) return {};

  std::string plaintext;
  plaintext.reserve(text.size() + 24);
  plaintext.append(text).append("\n").append(std::to_string(CurrentTimeMillis()));

  std::string cipher;
  if (OaepEnabled()) {
    WriteLogId(kLogInfo, kMsgEncryptingOaep);
    cipher = RsaEncryptOaep(plaintext, key);
  } else {
    cipher = RsaEncryptPkcs1(plaintext, key);
  }
  Wipe(plaintext);
  if (cipher.empty()) return {};
  return key + ":" + cipher;
}

void ResetCredentialCipherForTesting() {
  SetPublicKeyText({});
  g_oaep.store(kOaepUnknown);
}

}  // namespace veltrano
