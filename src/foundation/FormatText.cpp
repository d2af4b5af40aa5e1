#include "foundation/FormatText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltrano {

namespace {

// A conversion's flags, width and precision as written, e.g. "-08.3" -> {"-0", 8, 3}.
struct Conversion {
  std::string flags;  // of "-+ #0", each at most once
  size_t width = 0;
  bool has_precision = false;
  size_t precision = 0;
};

// Digits from `i` on, saturating at kMaxFormatWidth so that no width can overflow or ask for
// gigabytes (a typo in a translated text must not end the program).
size_t ReadBounded(std::string_view text, size_t& i) {
  size_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<size_t>(value * 10 + static_cast<size_t>(text[i] - '0'), kMaxFormatWidth);
  return value;
}

// `text` holds only characters of "-+ #0123456789."; what does not fit the printf order
// (flags, width, '.', precision) is ignored.
Conversion ParseConversion(std::string_view text) {
  Conversion field;
  size_t i = 0;
  for (; i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos;
       ++i) {
    if (field.flags.find(text[i]) == std::string::npos) field.flags += text[i];
  }
  field.width = ReadBounded(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    field.has_precision = true;
    field.precision = ReadBounded(text, i);
  }
  return field;
}

// The printf conversion rebuilt from the parsed parts, with `length` as the length modifier.
std::string PrintfFormat(const Conversion& field, const char* length, char conversion) {
  std::string fmt = "%" + field.flags;
  if (field.width > 0) fmt += std::to_string(field.width);
  if (field.has_precision) fmt += "." + std::to_string(field.precision);
  return fmt + length + conversion;
}

template <typename T>
std::string Printf(const std::string& fmt, T value) {
  const int size = std::snprintf(nullptr, 0, fmt.c_str(), value);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt.c_str(), value);
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string RenderNumber(const Conversion& field, char conversion, const FormatArg& arg) {
  // Rebuild a printf conversion with the right length modifier for the argument's own type.
  const auto& v = arg.value();
  if (conversion == 'f' || conversion == 'e' || conversion == 'g') {
    double d = std::holds_alternative<double>(v)     ? std::get<double>(v)
               : std::holds_alternative<int64_t>(v)  ? static_cast<double>(std::get<int64_t>(v))
               : std::holds_alternative<uint64_t>(v) ? static_cast<double>(std::get<uint64_t>(v))
                                                     : 0.0;
    return Printf(PrintfFormat(field, "", conversion), d);
  }
  if (conversion == 'c') {
    long long c = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v)
                  : std::holds_alternative<uint64_t>(v)
                      ? static_cast<long long>(std::get<uint64_t>(v))
                      : 0;
    return std::string(1, static_cast<char>(c));
  }
  const std::string fmt = PrintfFormat(field, "ll", conversion);
  if (std::holds_alternative<int64_t>(v)) {
    long long n = std::get<int64_t>(v);
    if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
      // A negative value printed unsigned shows as its 32-bit pattern, as with a DWORD.
      return Printf(
          fmt, static_cast<unsigned long long>(n < 0 && n >= INT32_MIN ? static_cast<uint32_t>(n)
                                                                       : static_cast<uint64_t>(n)));
    }
    return Printf(fmt, n);
  }
  if (std::holds_alternative<uint64_t>(v))
    return Printf(fmt, static_cast<unsigned long long>(std::get<uint64_t>(v)));
  if (std::holds_alternative<double>(v)) {
    // Out-of-range doubles have no integer value; the nearest bound stands in.
    const double d = std::get<double>(v);
    long long n = d != d                        ? 0
                  : d >= 9.2233720368547758e18  ? INT64_MAX
                  : d <= -9.2233720368547758e18 ? INT64_MIN
                                                : static_cast<long long>(d);
    return Printf(fmt, n);
  }
  return std::get<std::string>(v);
}

std::string RenderString(const Conversion& field, const FormatArg& arg) {
  const auto& v = arg.value();
  if (!std::holds_alternative<std::string>(v)) return RenderNumber(Conversion(), 'd', arg);
  std::string text = std::get<std::string>(v);
  // Honour a precision (maximum length) and a width.
  if (field.has_precision && text.size() > field.precision) text.resize(field.precision);
  if (text.size() < field.width) {
    if (field.flags.find('-') != std::string::npos)
      text.append(field.width - text.size(), ' ');
    else
      text.insert(0, field.width - text.size(), ' ');
  }
  return text;
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Flags, width, precision.
    size_t j = i + 1;
    const size_t field_start = j;
    while (j < format.size() &&
           std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
      ++j;
    const Conversion field = ParseConversion(format.substr(field_start, j - field_start));
    while (j < format.size() &&
           std::string_view("hlLzjtI").find(format[j]) != std::string_view::npos)
      ++j;
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conversion = format[j];
    i = j;
    if (next == args.end()) continue;
    const FormatArg& arg = *next++;
    switch (conversion) {
      case 's':
      case 'S':
        out += RenderString(field, arg);
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
      case 'f':
      case 'e':
      case 'g':
        out += RenderNumber(field, conversion, arg);
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace veltrano
