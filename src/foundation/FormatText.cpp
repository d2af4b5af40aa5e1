#include "foundation/FormatText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltrano {

namespace {

std::string RenderNumber(const std::string& flags, char conversion, const FormatArg& arg) {
  // Rebuild a printf conversion with the right length modifier for the argument's own type.
  char buffer[128];
  const auto& v = arg.value();
  std::string fmt = "%" + flags;
  if (conversion == 'f' || conversion == 'e' || conversion == 'g') {
    double d = std::holds_alternative<double>(v)     ? std::get<double>(v)
               : std::holds_alternative<int64_t>(v)  ? static_cast<double>(std::get<int64_t>(v))
               : std::holds_alternative<uint64_t>(v) ? static_cast<double>(std::get<uint64_t>(v))
                                                     : 0.0;
    fmt += conversion;
    std::snprintf(buffer, sizeof buffer, fmt.c_str(), d);
    return buffer;
  }
  if (conversion == 'c') {
    long long c = std::holds_alternative<int64_t>(v)    ? std::get<int64_t>(v)
                  : std::holds_alternative<uint64_t>(v) ? static_cast<long long>(std::get<uint64_t>(v))
                                                        : 0;
    return std::string(1, static_cast<char>(c));
  }
  fmt += "ll";
  fmt += conversion;
  if (std::holds_alternative<int64_t>(v)) {
    long long n = std::get<int64_t>(v);
    if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
      // A negative value printed unsigned shows as its 32-bit pattern, as with a DWORD.
      std::snprintf(buffer, sizeof buffer, fmt.c_str(),
                    static_cast<unsigned long long>(n < 0 && n >= INT32_MIN ? static_cast<uint32_t>(n)
                                                                            : static_cast<uint64_t>(n)));
    } else {
      std::snprintf(buffer, sizeof buffer, fmt.c_str(), n);
    }
  } else if (std::holds_alternative<uint64_t>(v)) {
    std::snprintf(buffer, sizeof buffer, fmt.c_str(),
                  static_cast<unsigned long long>(std::get<uint64_t>(v)));
  } else if (std::holds_alternative<double>(v)) {
    std::snprintf(buffer, sizeof buffer, fmt.c_str(), static_cast<long long>(std::get<double>(v)));
  } else {
    return std::get<std::string>(v);
  }
  return buffer;
}

std::string RenderString(const std::string& flags, const FormatArg& arg) {
  std::string text;
  const auto& v = arg.value();
  if (std::holds_alternative<std::string>(v)) {
    text = std::get<std::string>(v);
  } else {
    return RenderNumber("", 'd', arg);
  }
  // Honour a precision (maximum length) and a width.
  size_t dot = flags.find('.');
  if (dot != std::string::npos) {
    size_t precision = std::strtoul(flags.c_str() + dot + 1, nullptr, 10);
    if (text.size() > precision) text.resize(precision);
  }
  bool left = flags.find('-') != std::string::npos;
  size_t width = std::strtoul(flags.c_str() + (left ? flags.find('-') + 1 : 0), nullptr, 10);
  if (text.size() < width) {
    if (left)
      text.append(width - text.size(), ' ');
    else
      text.insert(0, width - text.size(), ' ');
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
    std::string flags;
    while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
      flags += format[j++];
    while (j < format.size() && std::string_view("hlLzjtI").find(format[j]) != std::string_view::npos) ++j;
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
        out += RenderString(flags, arg);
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
        out += RenderNumber(flags, conversion, arg);
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace veltrano
