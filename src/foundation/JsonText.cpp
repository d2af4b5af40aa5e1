#include "foundation/JsonText.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "foundation/TextUtils.h"

namespace veltrano {

namespace {

constexpr size_t kNone = std::string::npos;

// Quoted key: index just past the key text of its first occurrence with a quote on both sides.
size_t FindQuotedKeyEnd(std::string_view json, std::string_view key) {
  if (key.empty()) return kNone;
  size_t from = 0;
  for (;;) {
    const size_t pos = json.find(key, from);
    if (pos == kNone) return kNone;
    const size_t end = pos + key.size();
    if (pos > 0 && json[pos - 1] == '"' && end < json.size() && json[end] == '"') return end;
    from = end;
  }
}

// Plain key: index just past the key text of its first occurrence.
size_t FindPlainKeyEnd(std::string_view json, std::string_view key) {
  if (key.empty()) return kNone;
  const size_t pos = json.find(key);
  return pos == kNone ? kNone : pos + key.size();
}

// Start of a string value (after `":"`) of a quoted key.
size_t StringValueStart(std::string_view json, std::string_view key) {
  const size_t end = FindQuotedKeyEnd(json, key);
  if (end == kNone || json.substr(end, 3) != "\":\"") return kNone;
  return end + 3;
}

// A number or boolean value (after `":`, up to the first comma or else the first `}`).
bool ScalarValue(std::string_view json, std::string_view key, std::string_view& value) {
  const size_t end = FindQuotedKeyEnd(json, key);
  if (end == kNone || json.substr(end, 2) != "\":") return false;
  const std::string_view rest = json.substr(end + 2);
  size_t stop = rest.find(',');
  if (stop == kNone) stop = rest.find('}');
  if (stop == kNone) return false;
  value = rest.substr(0, stop);
  return true;
}

// The raw string value of a quoted key by the three ends in turn; false when none is found.
bool StringValueText(std::string_view json, std::string_view key, std::string_view first_end,
                     std::string_view& value) {
  const size_t start = StringValueStart(json, key);
  if (start == kNone) return false;
  const std::string_view rest = json.substr(start);
  size_t stop = rest.find(first_end);
  if (stop == kNone) stop = rest.find("\"}");
  if (stop == kNone) stop = rest.find('"', 1);
  if (stop == kNone) return false;
  value = rest.substr(0, stop);
  return true;
}

std::string StringValue(std::string_view json, std::string_view key, std::string_view first_end,
                        const std::string& def) {
  std::string_view value;
  return StringValueText(json, key, first_end, value) ? std::string(value) : def;
}

// Leading decimal number as the C library reads it (white space, sign, digits), clamped.
template <typename T>
T LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate towards the negative side, which holds one more value than the positive side.
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  T value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) return negative ? kMin : kMax;
    value = static_cast<T>(value * 10 - digit);
  }
  if (negative) return value;
  return value == kMin ? kMax : static_cast<T>(-value);
}

bool EqualsLowercaseWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Where a rewrite may put its value: just past `"key":` of the first occurrence written as a
// member name. A plain first occurrence could sit inside a value (an account name containing
// "password") and the rewrite would then leave the real value in place.
size_t MemberValueStart(const std::string& json, const std::string& key) {
  if (key.empty()) return kNone;
  const std::string member = "\"" + key + "\":";
  const size_t pos = json.find(member);
  return pos == kNone ? kNone : pos + member.size();
}

}  // namespace

std::string EscapeJsonString(const std::string& text) {
  const std::string clean = RemoveControlChars(text);
  std::string out;
  out.reserve(clean.size() + 8);
  for (const char c : clean) {
    if (c == '"' || c == '\\' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string GetJsonString(const std::string& json, const std::string& key, const std::string& def) {
  return StringValue(json, key, "\",", def);
}

std::string GetJsonStringField(const std::string& json, const std::string& key,
                               const std::string& def) {
  std::string_view value;
  if (!StringValueText(json, key, "\",", value)) return def;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      return std::string(value.substr(0, i));
    }
  }
  return std::string(value);
}

std::string GetJsonStringList(const std::string& json, const std::string& key,
                              const std::string& def) {
  return StringValue(json, key, "\",\"", def);
}

int GetJsonBool(const std::string& json, const std::string& key, int def) {
  std::string_view value;
  if (!ScalarValue(json, key, value)) return def;
  if (EqualsLowercaseWord(value, "true")) return 1;
  if (EqualsLowercaseWord(value, "false")) return 0;
  return def;
}

int GetJsonInt(const std::string& json, const std::string& key, int def) {
  std::string_view value;
  if (!ScalarValue(json, key, value)) return def;
  return LeadingNumber<int>(value);
}

int64_t GetJsonInt64(const std::string& json, const std::string& key) {
  std::string_view value;
  if (!ScalarValue(json, key, value)) return 0;
  return LeadingNumber<int64_t>(value);
}

std::string GetJsonArrayText(const std::string& json, const std::string& key,
                             const std::string& def) {
  const size_t end = FindPlainKeyEnd(json, key);
  if (end == kNone) return def;
  const size_t open = json.find('[', end);
  if (open == kNone) return def;
  const size_t close = json.find(']', open + 1);
  if (close == kNone || close == open + 1) return def;
  std::string out;
  out.reserve(close - open - 1);
  for (size_t i = open + 1; i < close; ++i) {
    if (json[i] != '"') out += json[i];
  }
  return out;
}

std::string GetJsonObjectText(const std::string& json, const std::string& key,
                              const std::string& def) {
  const size_t end = FindPlainKeyEnd(json, key);
  if (end == kNone) return def;
  const size_t open = json.find('{', end);
  if (open == kNone) return def;
  size_t depth = 0;
  for (size_t i = open; i < json.size(); ++i) {
    if (json[i] == '{') {
      ++depth;
    } else if (json[i] == '}' && --depth == 0) {
      const size_t start = end - key.size();
      return json.substr(start, i + 1 - start);
    }
  }
  return def;
}

std::string GetJsonObjectListText(const std::string& json, const std::string& key,
                                  const std::string& def) {
  const size_t end = FindPlainKeyEnd(json, key);
  if (end == kNone) return def;
  const size_t open = json.find('[', end);
  if (open == kNone) return def;
  const size_t close = json.find(']', open + 1);
  if (close == kNone) return def;
  const size_t brace = json.find('{', open + 1);
  if (brace == kNone || brace > close) return def;
  return json.substr(brace, close - brace);
}

std::string GetJsonObjectListTextToEnd(const std::string& json, const std::string& key,
                                       const std::string& def) {
  const size_t end = FindPlainKeyEnd(json, key);
  if (end == kNone) return def;
  const size_t open = json.find('[', end);
  if (open == kNone) return def;
  const size_t close = json.find("}]", open + 1);
  if (close == kNone) return def;
  const size_t brace = json.find('{', open + 1);
  if (brace == kNone || brace > close) return def;
  return json.substr(brace, close + 1 - brace);
}

std::string SetJsonString(const std::string& json, const std::string& key,
                          const std::string& value) {
  size_t start = MemberValueStart(json, key);
  if (start == kNone) return json;
  while (start < json.size() && json[start] == ' ') ++start;
  if (start >= json.size() || json[start] != '"') return json;
  ++start;
  // The value ends at its closing quote; an escaped quote (as EscapeJsonString writes it) belongs
  // to the value, else part of a masked password would survive.
  size_t resume = start;
  while (resume < json.size() && json[resume] != '"') resume += json[resume] == '\\' ? 2 : 1;
  if (resume >= json.size()) return json;
  return json.substr(0, start) + value + json.substr(resume);
}

std::string SetJsonNumber(const std::string& json, const std::string& key, int number) {
  size_t start = MemberValueStart(json, key);
  if (start == kNone) return json;
  while (start < json.size() && json[start] == ' ') ++start;
  // The number ends at the next comma, or at the brace when it is the object's last member.
  const size_t resume = json.find_first_of(",}", start);
  if (resume == kNone) return json;
  return json.substr(0, start) + std::to_string(number) + json.substr(resume);
}

std::string UndoJsonEscapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() &&
        (text[i + 1] == '/' || text[i + 1] == '"' || text[i + 1] == '\\')) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace veltrano
