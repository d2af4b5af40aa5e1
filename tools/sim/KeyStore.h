// The orchestrator's RSA key pair: the public half is handed out, the private half decrypts
// the credentials clients send.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

namespace veltrano::sim {

// "rsaType" values the client sends with encrypted fields.
constexpr int kRsaPkcs1 = 0;
constexpr int kRsaOaepSha256 = 1;

class KeyStore {
 public:
  KeyStore() = default;
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // A fresh RSA 2048 key, generated once at start.
  bool Generate(std::string* error);

  // Base64 of the DER SubjectPublicKeyInfo.
  const std::string& PublicKeyText() const { return public_key_text_; }

  // Base64 ciphertext -> plaintext with the padding of rsa_type.
  bool Decrypt(const std::string& base64_cipher, int rsa_type, std::string* plain) const;

  // A client credential is "<public key text>:<Base64 ciphertext>" whose plaintext is the
  // value, "\n" and the encryption time in milliseconds. Fails when the key text is not ours.
  bool DecryptCredential(const std::string& credential, int rsa_type, std::string* value,
                         int64_t* millis) const;

 private:
  EVP_PKEY* key_ = nullptr;
  std::string public_key_text_;
};

}  // namespace veltrano::sim
