// The code an authenticator app shows now for a base32 key (what a user types).
#pragma once

#include <ctime>
#include <string>

#include "Totp.h"

namespace veltrano::testing {

inline std::string CurrentTotp(const std::string& key_base32) {
  std::string key;
  if (!sim::Base32Decode(key_base32, &key)) return {};
  return sim::TotpCode(key, static_cast<int64_t>(std::time(nullptr)));
}

// A six-digit code that is none of the accepted ones (this step and one either side).
inline std::string WrongTotp(const std::string& key_base32) {
  for (int candidate = 0;; ++candidate) {
    std::string code = std::to_string(100000 + candidate);
    if (!sim::TotpMatches(key_base32, code, static_cast<int64_t>(std::time(nullptr)))) return code;
  }
}

}  // namespace veltrano::testing
