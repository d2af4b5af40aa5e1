// FormatText with any format (a translated text with a typo): never throws, and the result is
// bounded by the format and the arguments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "foundation/FormatText.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::Split(data, size, 2);
  const std::string& format = parts[0];
  const std::string& text = parts[1];
  std::string out;
  try {
    out = FormatText(format,
                     {text, -42, 4294967295u, 3.5e300, -0.0, int64_t{INT64_MIN}, 'x', "", text, 7});
  } catch (...) {
    fuzz::Require(false, "FormatText does not throw", format);
  }
  size_t conversions = 0;
  for (char c : format) conversions += c == '%';
  // Each conversion prints at most its bounded width or precision, a number's own digits
  // (a double up to about 310), or the text argument.
  const size_t bound = format.size() + conversions * (2 * kMaxFormatWidth + 400 + text.size());
  fuzz::Require(out.size() <= bound, "the result is bounded", format);
  return 0;
}
