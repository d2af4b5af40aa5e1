#include "platform/standin/StandinDialer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace veltrano::platform {

namespace {

// The system's own limits on entry names and phone numbers.
constexpr size_t kMaxEntryName = 256;
constexpr size_t kMaxPhoneNumber = 128;
constexpr size_t kMaxDeviceType = 16;
constexpr int64_t kMaxDialDelayMs = 600000;

// ---- A small JSON reader for the scenario file (the client core links no JSON library). ----

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  bool integral = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* Find(const std::string& key) const {
    for (const auto& [name, value] : members)
      if (name == key) return &value;
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool Parse(JsonValue& value, std::string& problem) {
    if (!ParseValue(value, 0)) {
      problem = error_ + " at offset " + std::to_string(pos_);
      return false;
    }
    SkipSpace();
    if (pos_ != text_.size()) {
      problem = "unexpected text after the document at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }

  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (text_.compare(pos_, n, word) != 0) return Fail("invalid literal");
    pos_ += n;
    return true;
  }

  bool ParseValue(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    SkipSpace();
    if (pos_ >= text_.size()) return Fail("unexpected end");
    char c = text_[pos_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value.kind = JsonValue::Kind::String;
      return ParseString(value.text);
    }
    if (c == 't') {
      value.kind = JsonValue::Kind::Bool;
      value.boolean = true;
      return Literal("true");
    }
    if (c == 'f') {
      value.kind = JsonValue::Kind::Bool;
      return Literal("false");
    }
    if (c == 'n') {
      value.kind = JsonValue::Kind::Null;
      return Literal("null");
    }
    return ParseNumber(value);
  }

  bool ParseObject(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a member name");
      std::string name;
      if (!ParseString(name)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      JsonValue member;
      if (!ParseValue(member, depth + 1)) return false;
      value.members.emplace_back(std::move(name), std::move(member));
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

  bool ParseArray(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      JsonValue item;
      if (!ParseValue(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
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

  bool ParseString(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
            pos_ += 2;
            uint32_t low = 0;
            if (!Hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              cp = 0xFFFD;
          } else if (cp >= 0xD800 && cp < 0xE000) {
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

  bool ParseNumber(JsonValue& value) {
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    bool fraction = false;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c >= '0' && c <= '9') {
        ++pos_;
      } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || (c == '-' && pos_ > start)) {
        fraction = true;
        ++pos_;
      } else {
        break;
      }
    }
    std::string digits = text_.substr(start, pos_ - start);
    if (digits.empty() || digits == "-") return Fail("expected a value");
    value.kind = JsonValue::Kind::Number;
    char* end = nullptr;
    errno = 0;
    value.number = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size()) return Fail("bad number");
    if (!fraction) {
      errno = 0;
      long long n = std::strtoll(digits.c_str(), &end, 10);
      if (errno == 0 && end == digits.c_str() + digits.size()) {
        value.integral = true;
        value.integer = n;
      }
    }
    return true;
  }

  const std::string& text_;
  size_t pos_ = 0;
  std::string error_;
};

// ---- Reading the "dialer" section. ----

class SectionReader {
 public:
  explicit SectionReader(std::string* problem) : problem_(problem) {}

  bool ok() const { return ok_; }

  void Fail(const std::string& why) {
    if (ok_ && problem_) *problem_ = "dialer: " + why;
    ok_ = false;
  }

  template <class T>
  void Integer(const JsonValue& object, const char* key, T& out, int64_t min, int64_t max) {
    const JsonValue* value = object.Find(key);
    if (!value) return;
    int64_t n = 0;
    if (!ToInteger(*value, key, n, min, max)) return;
    out = static_cast<T>(n);
  }

  bool ToInteger(const JsonValue& value, const std::string& key, int64_t& out, int64_t min,
                 int64_t max) {
    if (value.kind != JsonValue::Kind::Number || !value.integral || value.integer < min ||
        value.integer > max) {
      Fail("\"" + key + "\" must be an integer from " + std::to_string(min) + " to " +
           std::to_string(max));
      return false;
    }
    out = value.integer;
    return true;
  }

  void Text(const JsonValue& object, const char* key, std::string& out) {
    const JsonValue* value = object.Find(key);
    if (!value) return;
    if (value->kind != JsonValue::Kind::String) {
      Fail(std::string("\"") + key + "\" must be a string");
      return;
    }
    out = value->text;
  }

  void OnlyKeys(const JsonValue& object, std::initializer_list<const char*> keys,
                const std::string& where) {
    for (const auto& [name, value] : object.members) {
      bool known = false;
      for (const char* key : keys) known = known || name == key;
      if (!known) Fail("unknown field \"" + name + "\" in " + where);
    }
  }

 private:
  std::string* problem_;
  bool ok_ = true;
};

constexpr int64_t kMaxCode = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxCounter = std::numeric_limits<int64_t>::max();

bool ReadDialerSection(const JsonValue& dialer, StandinDialerScenario& s, std::string* problem) {
  SectionReader r(problem);
  if (dialer.kind != JsonValue::Kind::Object) {
    r.Fail("the section must be an object");
    return false;
  }
  r.OnlyKeys(dialer,
             {"setEntryResult", "setCredentialsResult", "dialResult", "dialResults", "dialDelayMs",
              "dropAfterMs", "hangUpResult", "goneAfterPolls", "enumResult",
              "interfaceTableResult", "leftovers", "counters", "interfaces"},
             "the section");
  r.Integer(dialer, "setEntryResult", s.set_entry_result, 0, kMaxCode);
  r.Integer(dialer, "setCredentialsResult", s.set_credentials_result, 0, kMaxCode);
  if (const JsonValue* one = dialer.Find("dialResult")) {
    int64_t code = 0;
    if (r.ToInteger(*one, "dialResult", code, 0, kMaxCode))
      s.dial_results = {static_cast<uint32_t>(code)};
  }
  if (const JsonValue* list = dialer.Find("dialResults")) {
    if (list->kind != JsonValue::Kind::Array || list->items.empty()) {
      r.Fail("\"dialResults\" must be a non-empty array of codes");
    } else {
      s.dial_results.clear();
      for (const auto& item : list->items) {
        int64_t code = 0;
        if (!r.ToInteger(item, "dialResults", code, 0, kMaxCode)) break;
        s.dial_results.push_back(static_cast<uint32_t>(code));
      }
    }
  }
  r.Integer(dialer, "dialDelayMs", s.dial_delay_ms, 0, kMaxDialDelayMs);
  r.Integer(dialer, "dropAfterMs", s.drop_after_ms, -1, kMaxCounter);
  r.Integer(dialer, "hangUpResult", s.hang_up_result, 0, kMaxCode);
  r.Integer(dialer, "goneAfterPolls", s.gone_after_polls, -1, 1000000);
  r.Integer(dialer, "enumResult", s.enum_result, 0, kMaxCode);
  r.Integer(dialer, "interfaceTableResult", s.interface_table_result, 0, kMaxCode);

  if (const JsonValue* leftovers = dialer.Find("leftovers")) {
    if (leftovers->kind != JsonValue::Kind::Array) r.Fail("\"leftovers\" must be an array");
    for (const auto& item : leftovers->items) {
      if (item.kind != JsonValue::Kind::Object) {
        r.Fail("a leftover must be an object");
        break;
      }
      r.OnlyKeys(item, {"entry", "state", "device"}, "a leftover");
      StandinDialerScenario::Leftover leftover;
      r.Text(item, "entry", leftover.entry_name);
      r.Text(item, "device", leftover.device_type);
      std::string state = "connected";
      r.Text(item, "state", state);
      if (state == "connected")
        leftover.state = DialState::Connected;
      else if (state == "connecting")
        leftover.state = DialState::Connecting;
      else if (state == "disconnected")
        leftover.state = DialState::Disconnected;
      else
        r.Fail("a leftover's \"state\" is connected, connecting or disconnected");
      s.leftovers.push_back(leftover);
    }
  }
  if (const JsonValue* counters = dialer.Find("counters")) {
    if (counters->kind != JsonValue::Kind::Object) {
      r.Fail("\"counters\" must be an object");
    } else {
      r.OnlyKeys(*counters, {"sent", "received", "sentPerSecond", "receivedPerSecond"},
                 "\"counters\"");
      r.Integer(*counters, "sent", s.sent_start, 0, kMaxCounter);
      r.Integer(*counters, "received", s.received_start, 0, kMaxCounter);
      r.Integer(*counters, "sentPerSecond", s.sent_per_second, 0, kMaxCounter);
      r.Integer(*counters, "receivedPerSecond", s.received_per_second, 0, kMaxCounter);
    }
  }
  if (const JsonValue* interfaces = dialer.Find("interfaces")) {
    if (interfaces->kind != JsonValue::Kind::Array) r.Fail("\"interfaces\" must be an array");
    for (const auto& item : interfaces->items) {
      if (item.kind != JsonValue::Kind::Object) {
        r.Fail("an interface must be an object");
        break;
      }
      r.OnlyKeys(item, {"description", "in", "out"}, "an interface");
      StandinDialerScenario::StaticRow row;
      r.Text(item, "description", row.description);
      r.Integer(item, "in", row.in_octets, 0, kMaxCounter);
      r.Integer(item, "out", row.out_octets, 0, kMaxCounter);
      s.interfaces.push_back(row);
    }
  }
  return r.ok();
}

// ---- The phonebook file. ----

struct PhonebookSection {
  std::string name;
  std::vector<std::string> lines;  // key=value, in file order
};

bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool ValidEntryName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxEntryName && !HasControl(name) &&
         name.find_first_of("[]") == std::string::npos;
}

// False when the file cannot be read; a missing file is an empty phonebook when `missing_ok`.
bool ReadPhonebook(const std::string& path, std::vector<PhonebookSection>& sections,
                   bool missing_ok) {
  sections.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return missing_ok && errno == ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!line.empty() && !sections.empty()) {
      sections.back().lines.push_back(line);
    }
  }
  return true;
}

// Written beside the file and renamed over it, owner-only, so a reader never sees half an entry.
bool WritePhonebook(const std::string& path, const std::vector<PhonebookSection>& sections) {
  std::string text;
  for (const auto& section : sections) {
    if (!text.empty()) text += "\r\n";
    text += "[" + section.name + "]\r\n";
    for (const auto& line : section.lines) text += line + "\r\n";
  }
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string Hex32(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

std::vector<std::string> EntryLines(const DialEntry& e) {
  auto flag = [](uint32_t word, uint32_t bit) { return (word & bit) ? "1" : "0"; };
  return {
      "Type=" + std::to_string(e.entry_type),
      "NetworkProtocols=" + std::to_string(e.network_protocols),
      "DataEncryption=" + std::to_string(e.encryption_type),
      "VpnStrategy=" + std::to_string(e.vpn_strategy),
      "Options=" + Hex32(e.options),
      "Options2=" + Hex32(e.options2),
      std::string("RequireEncryptedPw=") + flag(e.options, kDialOptRequireEncryptedPassword),
      std::string("IpPrioritizeRemote=") + flag(e.options, kDialOptRemoteDefaultGateway),
      std::string("UsePreSharedKey=") + flag(e.options2, kDialOpt2UsePresharedKey),
      std::string("IpExplicitMetric=") + flag(e.options2, kDialOpt2IPv4ExplicitMetric),
      std::string("DisableClassBasedDefaultRoute=") +
          flag(e.options2, kDialOpt2DisableClassBasedStaticRoute),
      "IpInterfaceMetric=" + std::to_string(e.ipv4_interface_metric),
      "NetworkOutageTime=" + std::to_string(e.network_outage_seconds),
      "DEVICE=" + e.device_type,
      "PhoneNumber=" + e.phone_number,
  };
}

uint32_t ParseWord(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

DialEntry EntryFromLines(const std::vector<std::string>& lines) {
  DialEntry e;
  for (const auto& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Type") e.entry_type = ParseWord(value);
    else if (key == "NetworkProtocols") e.network_protocols = ParseWord(value);
    else if (key == "DataEncryption") e.encryption_type = ParseWord(value);
    else if (key == "VpnStrategy") e.vpn_strategy = ParseWord(value);
    else if (key == "Options") e.options = ParseWord(value);
    else if (key == "Options2") e.options2 = ParseWord(value);
    else if (key == "IpInterfaceMetric") e.ipv4_interface_metric = ParseWord(value);
    else if (key == "NetworkOutageTime") e.network_outage_seconds = ParseWord(value);
    else if (key == "DEVICE") e.device_type = value;
    else if (key == "PhoneNumber") e.phone_number = value;
  }
  return e;
}

uint64_t Grown(uint64_t start, uint64_t per_second, std::chrono::milliseconds elapsed) {
  if (elapsed.count() <= 0) return start;
  unsigned __int128 total = static_cast<unsigned __int128>(per_second) *
                                static_cast<unsigned __int128>(elapsed.count()) / 1000u +
                            start;
  return total > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(total);
}

}  // namespace

StandinDialer::StandinDialer(StandinDialerScenario scenario) : scenario_(std::move(scenario)) {
  AddLeftoversLocked();
}

std::optional<StandinDialerScenario> StandinDialer::ParseScenario(const std::string& json,
                                                                  std::string* problem) {
  JsonValue document;
  std::string why;
  if (!JsonReader(json).Parse(document, why)) {
    if (problem) *problem = why;
    return std::nullopt;
  }
  StandinDialerScenario scenario;
  if (document.kind != JsonValue::Kind::Object) {
    if (problem) *problem = "the scenario must be a JSON object";
    return std::nullopt;
  }
  if (const JsonValue* dialer = document.Find("dialer")) {
    if (!ReadDialerSection(*dialer, scenario, problem)) return std::nullopt;
  }
  return scenario;
}

std::optional<StandinDialerScenario> StandinDialer::LoadScenarioFile(const std::string& file,
                                                                     std::string* problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (problem) *problem = "cannot read " + file;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseScenario(text.str(), problem);
}

StandinDialer StandinDialer::FromEnvironment() {
  const char* file = std::getenv(kEnvironmentVariable);
  if (!file || !*file) return StandinDialer();
  std::string problem;
  auto scenario = LoadScenarioFile(file, &problem);
  if (!scenario) {
    std::fprintf(stderr, "veltrano: %s: %s; the dialer stand-in uses its defaults\n",
                 kEnvironmentVariable, problem.c_str());
    return StandinDialer();
  }
  return StandinDialer(std::move(*scenario));
}

std::chrono::steady_clock::time_point StandinDialer::NowLocked() const {
  return clock_ ? clock_->Steady() : std::chrono::steady_clock::now();
}

void StandinDialer::AddLeftoversLocked() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    it = it->second.dialled ? std::next(it) : connections_.erase(it);
  }
  for (const auto& leftover : scenario_.leftovers) {
    Connection c;
    c.entry_name = leftover.entry_name;
    c.device_type = leftover.device_type;
    c.state = leftover.state;
    c.up_since = NowLocked();
    connections_[next_handle_++] = c;
  }
}

void StandinDialer::RefreshLocked(Connection& c) const {
  if (!c.dialled || c.hung_up || c.state != DialState::Connected || scenario_.drop_after_ms < 0)
    return;
  if (NowLocked() - c.up_since >= std::chrono::milliseconds(scenario_.drop_after_ms))
    c.state = DialState::Disconnected;
}

void StandinDialer::Record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

uint32_t StandinDialer::GetEntryProperties(const std::string& phonebook,
                                           const std::string& entry_name, DialEntry& entry) {
  Record({"GetEntryProperties", phonebook, entry_name, ""});
  // An empty name asks for the blank record.
  if (entry_name.empty()) {
    entry = DialEntry{};
    return 0;
  }
  std::vector<PhonebookSection> sections;
  if (!ReadPhonebook(phonebook, sections, false)) return kDialErrorCannotOpenPhonebook;
  for (const auto& section : sections) {
    if (section.name == entry_name) {
      entry = EntryFromLines(section.lines);
      return 0;
    }
  }
  return kDialErrorEntryNotFound;
}

uint32_t StandinDialer::SetEntryProperties(const std::string& phonebook,
                                           const std::string& entry_name, const DialEntry& entry) {
  Record({"SetEntryProperties", phonebook, entry_name, entry.phone_number});
  {
    std::lock_guard lock(mutex_);
    if (scenario_.set_entry_result != 0) return scenario_.set_entry_result;
  }
  // The values end up as lines of the file: nothing may start a line or a section of its own.
  if (!ValidEntryName(entry_name) || entry.phone_number.size() > kMaxPhoneNumber ||
      HasControl(entry.phone_number) || entry.device_type.size() > kMaxDeviceType ||
      HasControl(entry.device_type))
    return kDialErrorInvalidParameter;
  std::lock_guard lock(mutex_);  // one writer of the file at a time
  std::vector<PhonebookSection> sections;
  if (!ReadPhonebook(phonebook, sections, true)) return kDialErrorCannotOpenPhonebook;
  auto section = std::find_if(sections.begin(), sections.end(),
                              [&](const PhonebookSection& s) { return s.name == entry_name; });
  if (section == sections.end()) section = sections.insert(sections.end(), {entry_name, {}});
  section->lines = EntryLines(entry);
  return WritePhonebook(phonebook, sections) ? 0 : kDialErrorCannotOpenPhonebook;
}

uint32_t StandinDialer::SetCredentials(const std::string& phonebook, const std::string& entry_name,
                                       const DialCredentials& credentials) {
  Record({"SetCredentials", phonebook, entry_name, "mask=" + Hex32(credentials.mask)});
  {
    std::lock_guard lock(mutex_);
    if (scenario_.set_credentials_result != 0) return scenario_.set_credentials_result;
  }
  std::vector<PhonebookSection> sections;
  if (!ReadPhonebook(phonebook, sections, false)) return kDialErrorCannotOpenPhonebook;
  if (std::none_of(sections.begin(), sections.end(),
                   [&](const PhonebookSection& s) { return s.name == entry_name; }))
    return kDialErrorEntryNotFound;
  std::lock_guard lock(mutex_);
  credentials_[{phonebook, entry_name}] = credentials;
  return 0;
}

uint32_t StandinDialer::Dial(const std::string& phonebook, const DialParams& params,
                             DialHandle& handle) {
  Record({"Dial", phonebook, params.entry_name, "user=" + params.user_name});
  handle = 0;
  int64_t delay = 0;
  Clock* clock = nullptr;
  {
    std::lock_guard lock(mutex_);
    last_dial_ = params;
    delay = scenario_.dial_delay_ms;
    clock = clock_;
  }
  if (delay > 0) {
    if (clock)
      clock->SleepFor(std::chrono::milliseconds(delay));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  std::vector<PhonebookSection> sections;
  if (!ReadPhonebook(phonebook, sections, false)) return kDialErrorCannotOpenPhonebook;
  auto section = std::find_if(sections.begin(), sections.end(),
                              [&](const PhonebookSection& s) { return s.name == params.entry_name; });
  if (section == sections.end()) return kDialErrorEntryNotFound;

  std::lock_guard lock(mutex_);
  const auto& results = scenario_.dial_results;
  uint32_t code = results.empty() ? 0 : results[std::min(dials_, results.size() - 1)];
  ++dials_;
  if (code != 0) return code;
  Connection c;
  c.entry_name = params.entry_name;
  c.device_type = EntryFromLines(section->lines).device_type;
  c.state = DialState::Connected;
  c.up_since = NowLocked();
  c.dialled = true;
  handle = next_handle_++;
  connections_[handle] = c;
  return 0;
}

uint32_t StandinDialer::HangUp(DialHandle handle) {
  Record({"HangUp", "", "", std::to_string(handle)});
  std::lock_guard lock(mutex_);
  auto it = connections_.find(handle);
  if (it == connections_.end() || it->second.hung_up) return kDialErrorInvalidHandle;
  if (scenario_.hang_up_result != 0) return scenario_.hang_up_result;
  if (scenario_.gone_after_polls == 0) {
    connections_.erase(it);
    return 0;
  }
  it->second.hung_up = true;
  it->second.state = DialState::Disconnected;
  it->second.polls_left = scenario_.gone_after_polls;
  return 0;
}

uint32_t StandinDialer::GetConnectStatus(DialHandle handle, DialState& state) {
  Record({"GetConnectStatus", "", "", std::to_string(handle)});
  std::lock_guard lock(mutex_);
  auto it = connections_.find(handle);
  if (it == connections_.end()) return kDialErrorInvalidHandle;
  Connection& c = it->second;
  if (c.hung_up) {
    if (c.polls_left == 0) {
      connections_.erase(it);
      return kDialErrorInvalidHandle;
    }
    if (c.polls_left > 0) --c.polls_left;
  }
  RefreshLocked(c);
  state = c.state;
  return 0;
}

uint32_t StandinDialer::EnumConnections(size_t capacity, std::vector<DialConnection>& connections,
                                        size_t& needed) {
  Record({"EnumConnections", "", "", std::to_string(capacity)});
  connections.clear();
  std::lock_guard lock(mutex_);
  if (scenario_.enum_result != 0) return scenario_.enum_result;
  std::vector<DialConnection> live;
  for (const auto& [handle, c] : connections_)
    if (!c.hung_up) live.push_back({handle, c.entry_name, c.device_type});
  needed = live.size();
  if (live.empty()) return 0;
  if (capacity < live.size()) return kDialErrorBufferTooSmall;
  connections = std::move(live);
  return 0;
}

std::string StandinDialer::ErrorString(uint32_t code) {
  switch (code) {
    case kDialErrorInvalidHandle: return "The handle is invalid.";
    case kDialErrorInvalidParameter: return "The parameter is incorrect.";
    case kDialErrorBufferTooSmall: return "The buffer is too small.";
    case kDialErrorCannotOpenPhonebook: return "The system could not open the phone book file.";
    case kDialErrorEntryNotFound: return "The system could not find the phone book entry for this connection.";
    case 651: return "The modem (or other connecting device) has reported an error.";
    case 678: return "The remote computer did not respond.";
    case 691: return "The remote connection was denied because the user name and password combination you provided is not recognized, or the selected authentication protocol is not permitted on the remote access server.";
    case 720: return "A connection to the remote computer could not be established. You might need to change the network settings for this connection.";
    case 789: return "The L2TP connection attempt failed because the security layer encountered a processing error during initial negotiations with the remote computer.";
    case 800: return "The remote connection was not made because the attempted VPN tunnels failed.";
    case 809: return "The network connection between your computer and the VPN server could not be established because the remote server is not responding.";
    case 868: return "The remote connection was not made because the name of the remote access server did not resolve.";
    default: return "Remote access error " + std::to_string(code) + ".";
  }
}

uint32_t StandinDialer::GetInterfaceTable(std::vector<InterfaceCounters>& rows) {
  Record({"GetInterfaceTable", "", "", ""});
  rows.clear();
  std::lock_guard lock(mutex_);
  if (scenario_.interface_table_result != 0) return scenario_.interface_table_result;
  for (const auto& row : scenario_.interfaces)
    rows.push_back({row.description, row.in_octets, row.out_octets});
  const auto now = NowLocked();
  for (auto& [handle, c] : connections_) {
    RefreshLocked(c);
    if (c.hung_up || c.state != DialState::Connected) continue;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.up_since);
    rows.push_back({c.entry_name, Grown(scenario_.received_start, scenario_.received_per_second, elapsed),
                    Grown(scenario_.sent_start, scenario_.sent_per_second, elapsed)});
  }
  return 0;
}

std::vector<StandinDialer::Call> StandinDialer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void StandinDialer::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void StandinDialer::SetScenario(StandinDialerScenario scenario) {
  std::lock_guard lock(mutex_);
  scenario_ = std::move(scenario);
  dials_ = 0;
  AddLeftoversLocked();
}

void StandinDialer::SetClock(Clock* clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock;
}

std::optional<std::string> StandinDialer::PresharedKey(const std::string& phonebook,
                                                       const std::string& entry_name) const {
  std::lock_guard lock(mutex_);
  auto it = credentials_.find({phonebook, entry_name});
  if (it == credentials_.end() || !(it->second.mask & kDialCredentialsPresharedKey))
    return std::nullopt;
  return it->second.password;
}

std::optional<DialParams> StandinDialer::LastDial() const {
  std::lock_guard lock(mutex_);
  return last_dial_;
}

size_t StandinDialer::LiveConnections() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [handle, c] : connections_)
    if (!c.hung_up) ++n;
  return n;
}

}  // namespace veltrano::platform
