/*
 * Encodes and decodes base32 keys and computes six-digit time-based codes from them with OpenSSL's
 * HMAC-SHA-1. TotpMatches decodes a base32 key and compares the code against TotpCode's codes for
 * three neighbouring steps. NewTotpKey makes keys in the base32 form that TotpMatches accepts.
 */
#include "Totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace veltrano::sim {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

}  // namespace

bool Base32Decode(const std::string& text, std::string* bytes) {
  bytes->clear();
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == ' ') continue;
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a';
    } else if (c >= '2' && c <= '7') {
      value = c - '2' + 26;
    } else {
      return false;
    }
    // Each character adds five bits, and a byte leaves once eight are held. Eight characters give
    // five bytes; two characters give one byte, and the two bits left over are dropped.
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

std::string Base32Encode(const std::string& bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::string TotpCode(const std::string& key, int64_t unix_seconds) {
  uint64_t counter = static_cast<uint64_t>(unix_seconds / kTotpStepSeconds);
  unsigned char message[8];
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof(message), digest,
           &length) == nullptr ||
      length < 20) {
    return {};
  }
  // The low four bits of the last byte pick an offset from 0 to 15, so the four bytes read end by
  // byte 18 of the 20-byte digest. The top bit is masked off to keep the number positive.
  const int offset = digest[length - 1] & 0x0F;
  const uint32_t binary = ((digest[offset] & 0x7F) << 24) | (digest[offset + 1] << 16) |
                          (digest[offset + 2] << 8) | digest[offset + 3];
  std::string code = std::to_string(binary % 1000000);
  // Left-pads to six digits, so a remainder of 4321 becomes "004321".
  return std::string(kTotpDigits - code.size(), '0') + code;
}

bool TotpMatches(const std::string& key_base32, const std::string& code, int64_t unix_seconds) {
  std::string key;
  if (code.size() != kTotpDigits || !Base32Decode(key_base32, &key) || key.empty()) return false;
  // Steps -1, 0 and +1 accept codes from a 90-second window.
  for (int step = -1; step <= 1; ++step) {
    if (TotpCode(key, unix_seconds + step * kTotpStepSeconds) == code) return true;
  }
  return false;
}

std::string NewTotpKey() {
  unsigned char raw[20];
  RAND_bytes(raw, sizeof(raw));
  return Base32Encode(std::string(reinterpret_cast<char*>(raw), sizeof(raw)));
}

}  // namespace veltrano::sim
