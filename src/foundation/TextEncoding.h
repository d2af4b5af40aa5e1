// Conversions between the program's UTF-8 text and the UTF-16 used by the exports,
// the log file and binary settings.
#pragma once

#include <string>
#include <string_view>

namespace veltrano {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point that starts at `pos` and moves `pos` past it. A sequence that is not
// UTF-8 decodes as U+FFFD and moves past its longest valid start (at least one byte), so one
// broken character never swallows the next one.
char32_t DecodeUtf8(std::string_view text, size_t& pos);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t code_point);

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16LE bytes of the text (no terminator), and back (an odd trailing byte is ignored).
std::string Utf8ToUtf16LeBytes(std::string_view text);
std::string Utf16LeBytesToUtf8(std::string_view bytes);

}  // namespace veltrano
