/*
 * Encodes bytes as standard Base64 with "=" padding and decodes it leniently. A 256-entry table,
 * built at compile time, maps each alphabet character to its 6-bit value and every other byte to
 * -1. Encoding packs three bytes into a 24-bit group and emits four 6-bit indices. Decoding adds 6
 * bits per valid character and emits three bytes per four characters.
 */
#include "foundation/Base64.h"

#include <array>
#include <cstdint>

namespace veltrano {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Every byte starts as -1, so the decoder skips any character the alphabet loop below does not
  // overwrite.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Exact output size: every started group of three bytes becomes four characters, e.g. 4 bytes
  // give (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) |
                     (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A tail of one or two bytes is zero-padded into a group. One byte "M" (0x4D) gives group
    // 0x4D0000, indices 19 and 16, so the output is "TQ==".
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    // Stops at a zero character even inside a longer view; anything after it is ignored.
    if (c == '\0') break;
    int8_t value = kDecodeTable[static_cast<uint8_t>(c)];
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // A trailing group of n characters carries n*6 bits, i.e. n-1 whole bytes.
  if (count >= 2) {
    // Left-aligns the partial bits as if the group were full. "TQ" gives 1232 shifted by 12, which
    // is 0x4D0000, and yields the byte 0x4D. A single leftover character (6 bits) is dropped.
    group <<= 6 * (4 - count);
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (count == 3) out.push_back(static_cast<char>((group >> 8) & 0xFF));
  }
  return out;
}

}  // namespace veltrano
