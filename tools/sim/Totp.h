// Time-based one-time passwords (RFC 6238): HMAC-SHA-1, 30-second steps, 6 digits. The simulated
// orchestrator checks the codes of the authenticators it bound; tests compute codes with it.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano::sim {

inline constexpr int kTotpStepSeconds = 30;
inline constexpr int kTotpDigits = 6;

// RFC 4648 base32 in either case; "=" padding and spaces are skipped. False on any other
// character.
bool Base32Decode(const std::string& text, std::string* bytes);
std::string Base32Encode(const std::string& bytes);

// The code of `key` (raw bytes) for the step that holds `unix_seconds`.
std::string TotpCode(const std::string& key, int64_t unix_seconds);

// `code` is the code of the base32 key for the step of `unix_seconds` or one step either side
// (a clock a little off, a code typed at the turn of a step).
bool TotpMatches(const std::string& key_base32, const std::string& code, int64_t unix_seconds);

// A fresh authenticator key: 20 random bytes, base32 without padding.
std::string NewTotpKey();

}  // namespace veltrano::sim
