/*
 * Converts between UTF-8 and UTF-16, both in memory and as little-endian byte strings. DecodeUtf8
 * and AppendUtf8 handle one code point each, and the string conversions loop over them:
 * Utf8ToUtf16 splits code points above U+FFFF into surrogate pairs and Utf16ToUtf8 joins them
 * again. Malformed input turns into U+FFFD rather than failing, so every function returns a result
 * for any input.
 */
#include "foundation/TextEncoding.h"

#include <cstdint>

namespace veltrano {

// Precondition: pos < s.size(). Example: E2 82 AC reads lead E2 (extra 2, cp 2), then 0x82 gives
// cp 0x82, then 0xAC gives 0x20AC. On a bad continuation byte the return comes before ++pos, so
// pos stays on that byte and the caller resumes there.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(pos++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  // Leads C0 and C1 are left out because they could only start overlong two-byte forms; they, lone
  // continuation bytes 80..BF and F5..FF all fall to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacementCharacter;
  }
  for (int n = 0; n < extra; ++n, ++pos) {
    if (pos >= s.size() || byte(pos) < low || byte(pos) > high) return kReplacementCharacter;
    cp = (cp << 6) | (byte(pos) & 0x3F);
    // Only the first continuation byte has the narrowed range; later ones take the full 80..BF.
    low = 0x80, high = 0xBF;
  }
  return cp;
}

// Assumes cp is at most U+10FFFF; the four-byte branch takes everything from U+10000 up.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf8(text, i);
    // Example: U+1F600 minus 0x10000 is 0xF600; the high unit is D800 + 0x3D = D83D and the low
    // unit DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate joins only with an immediately following low surrogate; an unpaired high or
    // low unit becomes U+FFFD by itself, so the next unit is still read normally.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacementCharacter;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Low byte first for each unit: 'A' (0x0041) gives the bytes 41 00.
std::string Utf8ToUtf16LeBytes(std::string_view text) {
  std::u16string wide = Utf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  // The condition i + 1 < size stops before a lone last byte, which is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                  (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return Utf16ToUtf8(wide);
}

}  // namespace veltrano
