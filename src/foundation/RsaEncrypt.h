// RSA encryption of credentials with the orchestrator's public key.
#pragma once

#include <string>

namespace veltrano {

// `key_text` is Base64 of a DER SubjectPublicKeyInfo holding an RSA key. Both return the
// Base64 ciphertext, or the empty text after logging the failing step (numbered message 1118).
std::string RsaEncryptPkcs1(const std::string& plaintext, const std::string& key_text);
// OAEP with SHA-256 for the hash and MGF1, no label.
std::string RsaEncryptOaep(const std::string& plaintext, const std::string& key_text);

}  // namespace veltrano
