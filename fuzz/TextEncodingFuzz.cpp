// Text conversions between UTF-8, UTF-16 and the log's UTF-16LE bytes, and the text helpers
// that work on server texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "foundation/TextEncoding.h"
#include "foundation/TextUtils.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::Split(data, size, 2);
  const std::string& text = parts[0];

  // Invalid sequences become U+FFFD once; from then on the text is stable.
  const std::string clean = Utf16ToUtf8(Utf8ToUtf16(text));
  fuzz::Require(Utf16ToUtf8(Utf8ToUtf16(clean)) == clean, "UTF-8 round trip is stable");
  fuzz::Require(Utf16LeBytesToUtf8(Utf8ToUtf16LeBytes(clean)) == clean, "UTF-16LE round trip");
  Utf16LeBytesToUtf8(text);  // any bytes, odd counts and lone surrogates included

  RemoveControlChars(text);
  UnescapeNewlines(text);
  UrlEncode(text);
  IsIPv4Text(text);
  const size_t width = size % 64;
  const std::string shown = TruncateForDisplay(text, static_cast<int>(width));
  fuzz::Require(shown == text || shown.size() >= 3, "a cut text ends with the ellipsis");

  const int forward = CompareVersions(text, parts[1]);
  const int backward = CompareVersions(parts[1], text);
  fuzz::Require(forward == -backward, "version comparison is antisymmetric",
                text + "\n" + parts[1]);
  return 0;
}
