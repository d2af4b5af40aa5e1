/*
 * Encrypts text with an RSA public key given as Base64 DER and returns the ciphertext in Base64,
 * using PKCS#1 v1.5 or OAEP padding. Both public functions call one helper, which runs the OpenSSL
 * steps in order and stops at the first one that fails. FailStep logs the name of that step with
 * the newest queued OpenSSL error, clears the queue and yields the empty string the helper
 * returns. An allocation failure anywhere is caught and logged as message 322.
 */
#include "foundation/RsaEncrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <new>

#include "foundation/Base64.h"
#include "foundation/Logging.h"

namespace veltrano {

namespace {

constexpr uint32_t kMsgEncryptStepFailed = 1118;
constexpr uint32_t kMsgOutOfMemory = 322;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Logs the step with the newest OpenSSL error (0 when the library queued none) and leaves the
// thread's error queue empty for the next caller.
std::string FailStep(const char* step) {
  // Read before ERR_clear_error, which would discard it.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  WriteLogId(kLogError, kMsgEncryptStepFailed, {step, code});
  return {};
}

std::string RsaEncrypt(const std::string& plaintext, const std::string& key_text, bool oaep) {
  try {
    std::string der = Base64Decode(key_text);
    if (der.empty()) return FailStep("Base64Decode");

    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_PUBKEY advances the pointer it is given, so a separate cursor leaves der's own data
    // pointer untouched.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key) return FailStep("d2i_PUBKEY");
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return FailStep("EVP_PKEY_is_a RSA");

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) return FailStep("EVP_PKEY_CTX_new_from_pkey");
    if (EVP_PKEY_encrypt_init(ctx.get()) <= 0) return FailStep("EVP_PKEY_encrypt_init");
    if (oaep) {
      if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0)
        return FailStep("EVP_PKEY_CTX_set_rsa_padding");
      if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0)
        return FailStep("EVP_PKEY_CTX_set_rsa_oaep_md");
      if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0)
        return FailStep("EVP_PKEY_CTX_set_rsa_mgf1_md");
    } else {
      if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return FailStep("EVP_PKEY_CTX_set_rsa_padding");
    }

    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    size_t out_size = 0;
    // The first call has no output buffer and only reports the largest ciphertext size; the second
    // fills the buffer and sets out_size to the real length, which resize then applies.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_size, in, plaintext.size()) <= 0)
      return FailStep("EVP_PKEY_encrypt size");
    std::string cipher(out_size, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &out_size, in,
                         plaintext.size()) <= 0)
      return FailStep("EVP_PKEY_encrypt");
    cipher.resize(out_size);

    std::string encoded = Base64Encode(cipher);
    // An empty encoding is taken to mean that the encoder failed.
    if (encoded.empty()) return FailStep("Base64Encode");
    return encoded;
  } catch (const std::bad_alloc&) {
    // Drops anything OpenSSL had queued before the throw, keeping FailStep's rule that the queue
    // is left empty.
    ERR_clear_error();
    WriteLogId(kLogError, kMsgOutOfMemory);
    return {};
  }
}

}  // namespace

std::string RsaEncryptPkcs1(const std::string& plaintext, const std::string& key_text) {
  return RsaEncrypt(plaintext, key_text, false);
}

std::string RsaEncryptOaep(const std::string& plaintext, const std::string& key_text) {
  return RsaEncrypt(plaintext, key_text, true);
}

}  // namespace veltrano
