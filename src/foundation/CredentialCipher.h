// Credential encryption with the orchestrator's public key, and the process-wide key state
// that the public-key requests update.
#pragma once

#include <string>

namespace veltrano {

// Base64 DER SubjectPublicKeyInfo from the last public-key answer; empty until one arrived.
std::string PublicKeyText();
void SetPublicKeyText(const std::string& key_text);

// Whether credentials are encrypted with OAEP-SHA-256 (rsaType 1) instead of PKCS#1 v1.5
// (rsaType 0). Read from setting "EnableEcbPublicKey" (default 1) on first use.
bool OaepEnabled();
void SetOaepEnabled(bool enabled);
// The "rsaType" value for request bodies that carry encrypted fields.
inline int CurrentRsaType() { return OaepEnabled() ? 1 : 0; }

// Applies a successful public-key answer: stores its "key" (logged; it is public) and, while
// OAEP is on, turns it off for the rest of the process when "rsaType" does not list 1.
void ApplyPublicKeyAnswer(const std::string& answer);

// "<key text>:<Base64 ciphertext>" of text + "\n" + the current time in milliseconds, so that
// no two encryptions of a value are alike. Empty when no key is known or encryption fails.
std::string EncryptCredential(const std::string& text);

// Test hook: forget the key and re-read the OAEP setting on next use.
void ResetCredentialCipherForTesting();

}  // namespace veltrano
