// Conversions between the program's UTF-8 text and the UTF-16 used by the exports,
// the log file and binary settings.
#pragma once

#include <string>
#include <string_view>

namespace veltrano {

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t code_point);

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16LE bytes of the text (no terminator), and back (an odd trailing byte is ignored).
std::string Utf8ToUtf16LeBytes(std::string_view text);
std::string Utf16LeBytesToUtf8(std::string_view bytes);

}  // namespace veltrano
