// Small text helpers: control-character removal, server-text newlines, URL encoding, display
// formatting of rates and addresses, version comparison, IPv4 checks and resolution, time stamps
// and regular expressions. Text is UTF-8; where characters are counted, code points are counted
// (an invalid UTF-8 byte counts as one character U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrano {

// Drops C0 controls, DEL and C1 controls; invalid UTF-8 bytes become U+FFFD.
std::string RemoveControlChars(const std::string& text);

// Server texts carry "\n" as backslash + n: that pair becomes CR LF (not when the backslash is the
// very first character), every other backslash is dropped.
std::string UnescapeNewlines(const std::string& text);

// Percent-encodes only space " % : [ \ ] ^ { | }; everything else (& = / ? # + and non-ASCII
// included) is copied unchanged.
std::string UrlEncode(const std::string& text);

// Code points 1..254 are one column wide, all others two. A text wider than `width` is cut
// before the first character that would overflow it and "..." is appended.
std::string TruncateForDisplay(const std::string& text, int width);

// The number text ("%.1f") of a rate given in bits per second, and its unit "Gbps", "Mbps" or
// "Kbps": the largest unit in which the value is strictly above 1 (1,000,000 bit/s is shown as
// "1000.0" Kbps); rates up to 1000 bit/s are shown in Kbps.
std::string FormatTrafficRate(uint64_t bits_per_second, std::string& unit);

// `address` holds the first octet in its lowest byte. The low byte of `prefix_length` is appended
// as "/n" unless it is above 31.
std::string FormatIPv4(uint32_t address, uint32_t prefix_length);

// 7 to 15 characters, and every non-empty part between dots is decimal digits with a value of at
// most 255. The number of parts is not checked.
bool IsIPv4Text(const std::string& text);

// -1, 0 or 1. Parts between dots (empty parts skipped) are compared as numbers; a version with
// more parts is the greater whatever the values (1.2.3 > 2.0).
int CompareVersions(const std::string& a, const std::string& b);

// IPv4 addresses of `host`, comma-separated, into `text`. On failure `text` is the error message
// ("Failed to call GetAddrInfo with error code %u" with the resolver's code) and false is returned.
bool ResolveHostIPv4(const std::string& host, std::string& text);

// Milliseconds since 1970-01-01 UTC, from the platform clock (so tests can move it).
int64_t CurrentTimeMillis();

// Texts longer than this never match (they are passwords typed by the user).
constexpr size_t kMaxRegexTextBytes = 1024;
// Patterns come from the orchestrator; longer ones are refused as invalid.
constexpr size_t kMaxRegexPatternBytes = 1024;

// Whether RegexMatch can use `pattern`; `error` (when given) receives why not.
bool IsValidRegex(const std::string& pattern, std::string* error = nullptr);

// Whether `pattern` matches the whole of `text` (both UTF-8). Matching is RE2's: linear in the
// text, no backtracking and no recursion on nesting, so no pattern can hang or crash the client.
// The password rules' ECMAScript syntax is read as far as RE2 reads it, plus lookaheads at the
// pattern's start ("^(?=.*[0-9])(?!.*\s).{8,}$", common in password rules), each tested on its
// own from the start of the text. Other lookarounds and backreferences make a pattern invalid.
// Never throws: an invalid pattern, a failed match or a text above kMaxRegexTextBytes gives false.
bool RegexMatch(const std::string& text, const std::string& pattern);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

// Space, tab, CR or LF.
bool IsBlankChar(char c);

// Upper- or lower-case ASCII letters; other bytes (UTF-8 included) are kept.
std::string ToLowerAscii(std::string text);
std::string ToUpperAscii(std::string text);

}  // namespace veltrano
