/*
 * Makes X25519 key pairs with OpenSSL and converts keys between the raw 32-byte form, hex for the
 * engine and base64 for registration. A pair's destructor wipes its private key.
 */
#include "dispatch/WireGuardKeys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "foundation/Base64.h"

namespace veltrano::dispatch {

// OPENSSL_cleanse is used because a plain memset on an object about to be destroyed may be
// optimized away.
WireGuardKeyPair::~WireGuardKeyPair() { OPENSSL_cleanse(private_key.data(), private_key.size()); }

std::optional<WireGuardKeyPair> MakeWireGuardKeyPair() {
  // The context and the key are freed on every return by their unique_ptr deleters.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return std::nullopt;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(context.get(), &raw) != 1) return std::nullopt;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  WireGuardKeyPair pair;
  size_t private_size = pair.private_key.size();
  size_t public_size = pair.public_key.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), pair.private_key.data(), &private_size) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &public_size) != 1 ||
      private_size != 32 || public_size != 32)
    return std::nullopt;
  return pair;
}

std::string KeyToHex(const WireGuardKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned char byte : key) {
    // High nibble first, so the byte 0x3a gives "3a".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::string KeyToBase64(const WireGuardKey& key) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<WireGuardKey> KeyFromBase64(const std::string& text) {
  const std::string bytes = Base64Decode(text);
  // Both the decoded size and the text length must match a 32-byte key, which is 44 base64
  // characters with one '=' pad.
  if (bytes.size() != 32 || text.size() != 44) return std::nullopt;
  WireGuardKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(bytes[i]);
  return key;
}

}  // namespace veltrano::dispatch
