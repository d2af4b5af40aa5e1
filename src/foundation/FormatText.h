// printf-style formatting for formats that come from text tables and log calls.
// Arguments carry their own type, so a format that does not fit its arguments prints
// something odd instead of reading stray memory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace veltrano {

class FormatArg {
 public:
  template <typename T>
  requires std::is_integral_v<T> FormatArg(T value) {
    if constexpr (std::is_signed_v<T>)
      value_ = static_cast<int64_t>(value);
    else
      value_ = static_cast<uint64_t>(value);
  }
  FormatArg(double value) : value_(value) {}
  FormatArg(const char* value) : value_(std::string(value ? value : "(null)")) {}
  FormatArg(std::string_view value) : value_(std::string(value)) {}
  FormatArg(const std::string& value) : value_(value) {}

  const std::variant<int64_t, uint64_t, double, std::string>& value() const { return value_; }

 private:
  std::variant<int64_t, uint64_t, double, std::string> value_;
};

// Widths and precisions above this are read as this.
inline constexpr size_t kMaxFormatWidth = 4096;

// Supports the conversions %s %d %i %u %x %X %c %f %% with flags, width, precision and the
// length modifiers l, ll, h, z (ignored: the argument's own type decides). A conversion without
// an argument prints nothing.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace veltrano
