/*
 * Standalone text helpers with no shared state: sanitising, escaping and truncating UTF-8 text
 * through DecodeUtf8, formatting rates and IPv4 addresses, comparing dotted versions, resolving
 * host names with getaddrinfo, reading the platform clock, and regular-expression matching. The
 * regex path splits leading lookaheads off a pattern, compiles each piece with RE2 under a memory
 * cap, and tests the lookaheads as prefix matches anchored at the start before a full match of the
 * rest. Patterns are compiled anew on every call.
 */
#include "foundation/TextUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/FormatText.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

// C0 controls include tab, CR and LF, so RemoveControlChars drops those as well.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Leading decimal number of a dotted part; saturates instead of overflowing.
long long PartValue(const std::string& part) {
  // Leading whitespace and one sign are accepted; parsing stops at the first non-digit, so "3rc1"
  // is 3 and "x" is 0.
  size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || (part[i] >= '\t' && part[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  long long value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    const int digit = part[i] - '0';
    // Checked before multiplying: a part of 20 or more digits saturates to LLONG_MAX, or to
    // -LLONG_MAX when negative.
    if (value > (LLONG_MAX - digit) / 10) {
      value = LLONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::vector<long long> VersionParts(const std::string& version) {
  std::vector<long long> parts;
  size_t start = 0;
  // The <= lets the part after the last dot be read; empty parts are skipped, so "1..2." gives {1,
  // 2}.
  while (start <= version.size()) {
    size_t dot = version.find('.', start);
    if (dot == std::string::npos) dot = version.size();
    if (dot > start) parts.push_back(PartValue(version.substr(start, dot - start)));
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::string RemoveControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = DecodeUtf8(text, pos);
    // A valid U+FFFD in the input comes out as the same three bytes, and each invalid sequence is
    // replaced by one U+FFFD.
    if (cp == kReplacementCharacter) {
      out += "\xEF\xBF\xBD";  // what is not UTF-8 is not copied through
    } else if (!IsControl(cp)) {
      // Valid characters are copied as their original bytes rather than re-encoded.
      out.append(text, start, pos - start);
    }
  }
  return out;
}

std::string UnescapeNewlines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Every backslash is dropped, and the check below looks at the raw previous byte: in "a",
    // backslash, "n" the n at index 2 becomes CR LF, while a text that starts with backslash, "n"
    // keeps the n because i is 1.
    if (c == '\\') continue;
    if (c == 'n' && i >= 2 && text[i - 1] == '\\') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Works byte by byte, so UTF-8 multi-byte sequences pass through unescaped.
  for (const char c : text) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '"':
        out += "%22";
        break;
      case '%':
        out += "%25";
        break;
      case ':':
        out += "%3A";
        break;
      case '[':
        out += "%5B";
        break;
      case '\\':
        out += "%5C";
        break;
      case ']':
        out += "%5D";
        break;
      case '^':
        out += "%5E";
        break;
      case '{':
        out += "%7B";
        break;
      case '|':
        out += "%7C";
        break;
      case '}':
        out += "%7D";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string TruncateForDisplay(const std::string& text, int width) {
  long long total = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = DecodeUtf8(text, pos);
    // U+0000 and any U+FFFD from invalid bytes count two columns. Example: width 3 and "ab中d"
    // reach 4 at 中, giving "ab..."; the appended "..." is not counted against width.
    total += (cp >= 1 && cp <= 254) ? 1 : 2;
    if (total > width) return text.substr(0, start) + "...";
  }
  return text;
}

std::string FormatTrafficRate(uint64_t bits_per_second, std::string& unit) {
  struct Scale {
    double divisor;
    const char* unit;
  };
  static constexpr Scale kScales[] = {{1000000.0, "Gbps"}, {1000.0, "Mbps"}, {1.0, "Kbps"}};
  // Example: 2,500,000 bit/s is 2500 kilobits; 2500/1e6 is not above 1 but 2500/1000 = 2.5 is,
  // giving "2.5" Mbps. At 1000 bit/s or less no ratio exceeds 1, so the default Kbps and the raw
  // kilobit value stay.
  const double kilobits = static_cast<double>(bits_per_second) / 1000.0;
  double value = kilobits;
  unit = "Kbps";
  for (const Scale& scale : kScales) {
    if (kilobits / scale.divisor > 1.0) {
      value = kilobits / scale.divisor;
      unit = scale.unit;
      break;
    }
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string FormatIPv4(uint32_t address, uint32_t prefix_length) {
  // Only the low byte counts: 24 gives "/24", while 32 or 0x120 (masked to 32) gives no suffix.
  // Address 0x0100A8C0 prints as 192.168.0.1.
  const unsigned prefix = prefix_length & 0xFF;
  char buffer[32];
  if (prefix > 31) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
                  (address >> 16) & 0xFF, address >> 24);
  } else {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u/%u", address & 0xFF, (address >> 8) & 0xFF,
                  (address >> 16) & 0xFF, address >> 24, prefix);
  }
  return buffer;
}

bool IsIPv4Text(const std::string& text) {
  if (text.size() < 7 || text.size() > 15) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c == '.') {
      value = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return true;
}

int CompareVersions(const std::string& a, const std::string& b) {
  // Equal strings return at once; otherwise the count of non-empty parts decides first, then the
  // first differing part. "1.10" against "1.9" gives 1, and "1.02" equals "1.2".
  if (a == b) return 0;
  const std::vector<long long> left = VersionParts(a);
  const std::vector<long long> right = VersionParts(b);
  if (left.size() != right.size()) return left.size() > right.size() ? 1 : -1;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

bool ResolveHostIPv4(const std::string& host, std::string& text) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One answer per address: without a socket type the resolver repeats each for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  // No service is given; the hints restrict the answers to IPv4 stream entries.
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (rc != 0) {
    text = FormatText("Failed to call GetAddrInfo with error code %u", {rc});
    return false;
  }
  std::string joined;
  // Addresses are appended in the resolver's order; a lookup that succeeds with no usable entry
  // leaves text empty and still returns true.
  for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    char buffer[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer)) {
      const int error = errno;
      // The result list is freed on this early return as well as after the loop.
      freeaddrinfo(results);
      text = FormatText("Failed to call WSAAddressToString with error code %u", {error});
      return false;
    }
    if (!joined.empty()) joined += ',';
    joined += buffer;
  }
  freeaddrinfo(results);
  text = joined;
  return true;
}

int64_t CurrentTimeMillis() {
  platform::Clock* clock = platform::CurrentPlatform().clock;
  // Without a platform clock, system time is used.
  const auto now = clock ? clock->Now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

namespace {

// A pattern split for RE2: the lookaheads it starts with, and the rest.
struct SplitPattern {
  std::vector<std::pair<bool, std::string>> lookaheads;  // (positive, body)
  std::string rest;
};

// Index of the ")" closing the group whose body starts at `from`; npos when it never closes.
size_t GroupEnd(const std::string& pattern, size_t from) {
  // The scan starts inside the group, hence depth 1. A backslash skips the next character and
  // brackets inside a class are not counted, so for "(?=a[)]b)c" the ")" after b closes the group.
  int depth = 1;
  bool in_class = false;
  for (size_t i = from; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

bool Split(const std::string& pattern, SplitPattern& split, std::string* error) {
  // A "^" before the lookaheads anchors them where they stand anyway (the whole text must
  // match); any other pattern goes to RE2 as written.
  size_t i = pattern.starts_with("^(?=") || pattern.starts_with("^(?!") ? 1 : 0;
  // Example: "^(?=.*[0-9])(?!.*\s).{8,}$" gives the lookaheads (true, ".*[0-9]") and (false,
  // ".*\s"), and the rest ".{8,}$". Since i never passes the pattern's size, compare simply fails
  // at the end.
  while (pattern.compare(i, 3, "(?=") == 0 || pattern.compare(i, 3, "(?!") == 0) {
    const size_t end = GroupEnd(pattern, i + 3);
    if (end == std::string::npos) {
      if (error) *error = "missing ): " + pattern.substr(i);
      return false;
    }
    // The character after "(?" is "=" or "!", which gives the positive flag.
    split.lookaheads.emplace_back(pattern[i + 2] == '=', pattern.substr(i + 3, end - i - 3));
    i = end + 1;
  }
  split.rest = pattern.substr(i);
  return true;
}

// The compiled parts of a pattern; ok() is false when any part is refused.
class CompiledPattern {
 public:
  explicit CompiledPattern(const std::string& pattern) {
    // Checked before any parsing, so over-long patterns never reach RE2.
    if (pattern.size() > kMaxRegexPatternBytes) {
      error_ = "pattern longer than " + std::to_string(kMaxRegexPatternBytes) + " bytes";
      return;
    }
    SplitPattern split;
    if (!Split(pattern, split, &error_)) return;
    RE2::Options options;
    // RE2's errors are kept in error_ instead of being logged.
    options.set_log_errors(false);
    options.set_max_mem(kRegexMemoryBytes);
    for (const auto& [positive, body] : split.lookaheads) {
      // Every part is compiled before any is checked, so error_ ends up with the first failing
      // lookahead's error, or otherwise the rest's.
      lookaheads_.emplace_back(positive, std::make_unique<RE2>(body, options));
    }
    rest_ = std::make_unique<RE2>(split.rest, options);
    for (const auto& [positive, re] : lookaheads_) {
      if (!re->ok()) {
        error_ = re->error();
        return;
      }
    }
    if (!rest_->ok()) error_ = rest_->error();
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  bool FullMatch(const std::string& text) const {
    for (const auto& [positive, re] : lookaheads_) {
      // A lookahead at the start holds when its body matches some prefix of the text.
      const bool found = re->Match(text, 0, text.size(), RE2::ANCHOR_START, nullptr, 0);
      if (found != positive) return false;
    }
    return RE2::FullMatch(text, *rest_);
  }

 private:
  // Compiled programs of one pattern stay small; RE2 refuses a pattern that needs more.
  static constexpr int64_t kRegexMemoryBytes = 2 << 20;

  // Lookaheads in pattern order, each with its positive flag.
  std::vector<std::pair<bool, std::unique_ptr<RE2>>> lookaheads_;
  std::unique_ptr<RE2> rest_;
  std::string error_;
};

}  // namespace

// The compiled pattern is discarded; on success error receives an empty string.
bool IsValidRegex(const std::string& pattern, std::string* error) {
  CompiledPattern compiled(pattern);
  if (error) *error = compiled.error();
  return compiled.ok();
}

bool RegexMatch(const std::string& text, const std::string& pattern) {
  // The text length is checked before compiling; an invalid pattern gives false here, never an
  // error.
  if (text.size() > kMaxRegexTextBytes) return false;
  CompiledPattern compiled(pattern);
  return compiled.ok() && compiled.FullMatch(text);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string ToLowerAscii(std::string text) {
  // Casting to unsigned char first avoids passing negative values to std::tolower; in the default
  // C locale only A-Z change.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace veltrano
