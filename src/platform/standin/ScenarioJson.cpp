/*
 * A recursive-descent JSON reader that builds ScenarioValue trees. ScenarioParser walks the text
 * with a single position: each Parse method starts on a value's first character and leaves pos_
 * just past that value. The first failure records its offset and reason, and every caller then
 * returns false at once. Objects keep their members in file order in a vector.
 * LoadScenarioFromEnvironment reads the file named by kScenarioVariable, and
 * ApplyScenarioFromEnvironment hands the result to a section reader and prints any problem on
 * standard error.
 */
#include "platform/standin/ScenarioJson.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace veltrano::platform {

// Linear scan: when a key appears twice, the first member with that name wins.
const ScenarioValue* ScenarioValue::Find(const std::string& key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& [name, value] : members_) {
    if (name == key) return &value;
  }
  return nullptr;
}

// A number counts only when ParseNumber found it integral and it fit a long long; 1.0 or 1e3 gives
// nullopt. The string form needs "0x" plus 1 to 8 hex digits, so "0x" alone and "0x123456789" are
// both rejected.
std::optional<int64_t> ScenarioValue::Int() const {
  if (kind_ == Kind::Number && integral_) return integer_;
  if (kind_ != Kind::String || text_.size() < 3 || text_.size() > 10 || text_[0] != '0' ||
      (text_[1] != 'x' && text_[1] != 'X'))
    return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 2; i < text_.size(); ++i) {
    char c = text_[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  // The bits are read as a signed 32-bit value: "0xFFFFFFFF" gives -1, while "0x7FFFFFFF" gives
  // 2147483647.
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

std::optional<bool> ScenarioValue::Bool() const {
  if (kind_ != Kind::Bool) return std::nullopt;
  return flag_;
}

std::optional<std::string> ScenarioValue::String() const {
  if (kind_ != Kind::String) return std::nullopt;
  return text_;
}

// Holds a reference to the text, so the text must outlive the parser, as it does inside
// ParseScenarioJson.
class ScenarioParser {
 public:
  explicit ScenarioParser(const std::string& text) : text_(text) {}

  // Whitespace is allowed around the document, but any other trailing text fails; "{} x" fails at
  // offset 3.
  bool ParseDocument(ScenarioValue& value) {
    SkipSpace();
    if (!ParseValue(value, 0)) return false;
    SkipSpace();
    if (pos_ != text_.size()) return Fail("unexpected text after the document");
    return true;
  }

  std::string error() const { return error_; }

 private:
  static constexpr int kMaxDepth = 64;

  // Keeps only the first reason, with the offset where it happened, and always returns false so
  // callers can write return Fail(...).
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = "offset " + std::to_string(pos_) + ": " + why;
    return false;
  }

  // Only the four JSON whitespace characters are skipped; a form feed or a comment is an error.
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  // Near the end of the text, compare uses the shorter remainder, so a cut-off "tru" fails as an
  // unknown literal.
  bool Literal(const char* word) {
    std::string w = word;
    if (text_.compare(pos_, w.size(), w) != 0) return Fail("unknown literal");
    pos_ += w.size();
    return true;
  }

  // depth is 0 at the top level and one more inside each array or object, so a value 65 levels
  // deep fails. The first character picks the parser, and anything unrecognised falls through to
  // ParseNumber.
  bool ParseValue(ScenarioValue& value, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (pos_ >= text_.size()) return Fail("unexpected end");
    char c = text_[pos_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value.kind_ = ScenarioValue::Kind::String;
      return ParseString(value.text_);
    }
    if (c == 't') {
      value.kind_ = ScenarioValue::Kind::Bool;
      value.flag_ = true;
      return Literal("true");
    }
    if (c == 'f') {
      value.kind_ = ScenarioValue::Kind::Bool;
      // flag_ keeps its default of false.
      return Literal("false");
    }
    // The kind stays Null from the default construction of the value.
    if (c == 'n') return Literal("null");
    return ParseNumber(value);
  }

  // "{ }" returns at once; a trailing comma, as in {"a":1,}, fails with "expected a member name".
  bool ParseObject(ScenarioValue& value, int depth) {
    value.kind_ = ScenarioValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a member name");
      std::string name;
      if (!ParseString(name)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      ScenarioValue member;
      if (!ParseValue(member, depth + 1)) return false;
      value.members_.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  // A trailing comma, as in [1,], sends ']' to ParseNumber, which fails with "unexpected
  // character".
  bool ParseArray(ScenarioValue& value, int depth) {
    value.kind_ = ScenarioValue::Kind::Array;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      ScenarioValue item;
      if (!ParseValue(item, depth + 1)) return false;
      value.items_.push_back(std::move(item));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  // Writes a code point as 1 to 4 UTF-8 bytes; U+00E9, for example, becomes 0xC3 0xA9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Consumes exactly four characters on success and advances pos_ past each character it reads.
  bool Hex4(uint32_t& value) {
    if (pos_ + 4 > text_.size()) return Fail("short \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return Fail("bad \\u escape");
    }
    return true;
  }

  // Called with pos_ on the opening quote. Bytes of 0x20 and above are copied as they are, so
  // UTF-8 in the file passes through unchanged and unchecked.
  bool ParseString(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last byte ends the loop and fails as an unterminated string.
      if (pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t low;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }

  // Follows the JSON number grammar: an optional '-', digits with no leading zero, then an
  // optional fraction and exponent; "+1", ".5" and "01" all fail. The literal is kept in text_ as
  // written.
  bool ParseNumber(ScenarioValue& value) {
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    size_t whole_start = pos_;
    size_t whole = digits();
    if (whole == 0) return Fail("unexpected character");
    if (whole > 1 && text_[whole_start] == '0') return Fail("leading zero");
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) return Fail("bad fraction");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fail("bad exponent");
    }
    value.kind_ = ScenarioValue::Kind::Number;
    value.text_ = text_.substr(start, pos_ - start);
    // A literal without fraction or exponent that overflows a long long, such as
    // 99999999999999999999, sets ERANGE and stays a non-integral Number, so Int() gives nullopt.
    if (integral) {
      errno = 0;
      char* end = nullptr;
      long long parsed = std::strtoll(value.text_.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0') {
        value.integral_ = true;
        value.integer_ = parsed;
      }
    }
    return true;
  }

  const std::string& text_;
  size_t pos_ = 0;
  std::string error_;
};

// error is touched only on failure.
std::optional<ScenarioValue> ParseScenarioJson(const std::string& text, std::string* error) {
  ScenarioParser parser(text);
  ScenarioValue value;
  if (!parser.ParseDocument(value)) {
    if (error) *error = parser.error();
    return std::nullopt;
  }
  return value;
}

std::optional<ScenarioValue> LoadScenarioFromEnvironment(std::string* error) {
  const char* file = std::getenv(kScenarioVariable);
  // An unset or empty variable is not an error: the result is nullopt and error is left as it was.
  if (!file || !*file) return std::nullopt;
  // The whole file is read into memory in binary mode, so CR bytes reach the parser, which treats
  // them as whitespace.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = std::string("cannot read ") + file;
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  std::string why;
  auto value = ParseScenarioJson(content.str(), &why);
  if (!value && error) *error = std::string(file) + ": " + why;
  return value;
}

void ApplyScenarioFromEnvironment(
    const std::function<bool(const ScenarioValue& scenario, std::string* error)>& apply) {
  std::string error;
  auto scenario = LoadScenarioFromEnvironment(&error);
  // apply is called only when the file loaded; if it fails without giving a reason, a generic one
  // is supplied so that the failure is still printed.
  if (scenario && !apply(*scenario, &error) && error.empty()) error = "malformed section";
  if (!error.empty()) std::fprintf(stderr, "veltrano: %s: %s\n", kScenarioVariable, error.c_str());
}

}  // namespace veltrano::platform
