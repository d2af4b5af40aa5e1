/*
 * Holds one RSA key pair made by Generate and caches its public half as Base64 DER text; Decrypt
 * and DecryptCredential return false until Generate has succeeded. DecryptCredential accepts only
 * credentials whose prefix is exactly that cached text. It passes the rest to Decrypt with the
 * padding that rsa_type picks, then splits the plaintext at its last newline into a value and a
 * decimal millisecond stamp.
 */
#include "KeyStore.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "Encoding.h"

namespace veltrano::sim {

KeyStore::~KeyStore() { EVP_PKEY_free(key_); }

bool KeyStore::Generate(std::string* error) {
  // Frees any earlier key so calling Generate again replaces it instead of leaking it.
  EVP_PKEY_free(key_);
  key_ = EVP_RSA_gen(2048);
  if (key_ == nullptr) {
    *error = "RSA key generation failed";
    return false;
  }
  unsigned char* der = nullptr;
  // With der set to null, i2d_PUBKEY allocates the buffer itself, so it must be released with
  // OPENSSL_free below.
  int length = i2d_PUBKEY(key_, &der);
  if (length <= 0) {
    *error = "cannot encode the public key";
    return false;
  }
  public_key_text_ = Base64Encode(std::string(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return true;
}

bool KeyStore::Decrypt(const std::string& base64_cipher, int rsa_type, std::string* plain) const {
  if (key_ == nullptr || (rsa_type != kRsaPkcs1 && rsa_type != kRsaOaepSha256)) return false;
  std::string cipher;
  if (!Base64Decode(base64_cipher, &cipher) || cipher.empty()) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1;
  if (ok && rsa_type == kRsaOaepSha256) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
  } else if (ok) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  }
  size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  // The first call passes no output buffer and only learns an upper bound for the plaintext size;
  // the second call writes the plaintext and sets size to its real length, which is why out is
  // trimmed afterwards.
  ok = ok && EVP_PKEY_decrypt(ctx, nullptr, &size, in, cipher.size()) == 1;
  std::string out(size, '\0');
  ok = ok && EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &size, in,
                              cipher.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  // Clears the OpenSSL error queue so that a failed decryption leaves no stale errors behind.
  ERR_clear_error();
  if (!ok) return false;
  out.resize(size);
  *plain = std::move(out);
  return true;
}

bool KeyStore::DecryptCredential(const std::string& credential, int rsa_type, std::string* value,
                                 int64_t* millis) const {
  // The cipher part is taken after the last colon, and everything before it must equal the public
  // key text exactly; for key text "AB", "AB:xyz" passes with colon 2.
  size_t colon = credential.rfind(':');
  if (colon == std::string::npos || credential.compare(0, colon, public_key_text_) != 0 ||
      colon != public_key_text_.size()) {
    return false;
  }
  std::string plain;
  if (!Decrypt(credential.substr(colon + 1), rsa_type, &plain)) return false;
  size_t newline = plain.rfind('\n');
  // Splits at the last newline, so the value may itself contain newlines; an empty stamp after the
  // newline fails.
  if (newline == std::string::npos || newline + 1 == plain.size()) return false;
  int64_t stamp = 0;
  for (size_t i = newline + 1; i < plain.size(); ++i) {
    // Accepts only digits, and stops before stamp * 10 + 9 could overflow int64_t.
    if (plain[i] < '0' || plain[i] > '9' || stamp > (INT64_MAX - 9) / 10) return false;
    stamp = stamp * 10 + (plain[i] - '0');
  }
  *value = plain.substr(0, newline);
  *millis = stamp;
  return true;
}

}  // namespace veltrano::sim
