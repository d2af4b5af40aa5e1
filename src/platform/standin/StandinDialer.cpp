/*
 * Implements StandinDialer, whose results come from a StandinDialerScenario and whose entries live
 * in a phonebook file of "[name]" sections holding key=value lines. The entry calls read the file
 * on every use, and SetEntryProperties rewrites it. Dial, HangUp, GetConnectStatus,
 * EnumConnections and GetInterfaceTable work on an in-memory map of connections keyed by handle,
 * where traffic counters are computed from elapsed time rather than stored. Each dialer operation
 * first records itself through Record, then checks for a result code forced by the scenario.
 * mutex_ guards the scenario, connections, credentials, dial count and call ring, and the methods
 * named Locked expect it to be held.
 */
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
#include <thread>

#include "platform/standin/ScenarioJson.h"

namespace veltrano::platform {

namespace {

// The system's own limits on entry names and phone numbers.
constexpr size_t kMaxEntryName = 256;
constexpr size_t kMaxPhoneNumber = 128;
// Longest device type SetEntryProperties accepts.
constexpr size_t kMaxDeviceType = 16;
// Upper bound for dialDelayMs: 600000 ms, ten minutes.
constexpr int64_t kMaxDialDelayMs = 600000;

// ---- Reading the "dialer" section. ----

class SectionReader {
 public:
  // problem may be null; then failures only clear ok_.
  explicit SectionReader(std::string* problem) : problem_(problem) {}

  bool ok() const { return ok_; }

  // Only the first reason is kept, prefixed "dialer: ". Reading goes on after a failure, but ok()
  // stays false, so ReadScenario throws away the whole scenario.
  void Fail(const std::string& why) {
    if (ok_ && problem_) *problem_ = "dialer: " + why;
    ok_ = false;
  }

  // An absent key leaves out at its default. The range is checked before the cast, so min and max
  // must fit T.
  template <class T>
  void Integer(const ScenarioValue& object, const char* key, T& out, int64_t min, int64_t max) {
    const ScenarioValue* value = object.Find(key);
    if (!value) return;
    int64_t n = 0;
    if (!ToInteger(*value, key, n, min, max)) return;
    out = static_cast<T>(n);
  }

  // Accepts what ScenarioValue::Int accepts, hex strings included; a failure reads like
  // "dialDelayMs" must be an integer from 0 to 600000.
  bool ToInteger(const ScenarioValue& value, const std::string& key, int64_t& out, int64_t min,
                 int64_t max) {
    const std::optional<int64_t> n = value.Int();
    if (!n || *n < min || *n > max) {
      Fail("\"" + key + "\" must be an integer from " + std::to_string(min) + " to " +
           std::to_string(max));
      return false;
    }
    out = *n;
    return true;
  }

  void Text(const ScenarioValue& object, const char* key, std::string& out) {
    const ScenarioValue* value = object.Find(key);
    if (!value) return;
    const std::optional<std::string> text = value->String();
    if (!text) {
      Fail(std::string("\"") + key + "\" must be a string");
      return;
    }
    out = *text;
  }

  // Fails once for each unknown member, but only the first reason survives.
  void OnlyKeys(const ScenarioValue& object, std::initializer_list<const char*> keys,
                const std::string& where) {
    for (const auto& [name, value] : object.Members()) {
      bool known = false;
      for (const char* key : keys) known = known || name == key;
      if (!known) Fail("unknown field \"" + name + "\" in " + where);
    }
  }

 private:
  std::string* problem_;
  bool ok_ = true;
};

// Result codes are unsigned 32-bit values; 0 means no forced failure, since the methods return a
// scenario code only when it is nonzero.
constexpr int64_t kMaxCode = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxCounter = std::numeric_limits<int64_t>::max();

// Fields absent from the section keep the defaults of StandinDialerScenario.
bool ReadDialerSection(const ScenarioValue& dialer, StandinDialerScenario& s,
                       std::string* problem) {
  SectionReader r(problem);
  if (!dialer.IsObject()) {
    r.Fail("the section must be an object");
    return false;
  }
  r.OnlyKeys(dialer,
             {"setEntryResult", "setCredentialsResult", "dialResult", "dialResults", "dialDelayMs",
              "dropAfterMs", "hangUpResult", "goneAfterPolls", "enumResult", "interfaceTableResult",
              "leftovers", "counters", "interfaces"},
             "the section");
  r.Integer(dialer, "setEntryResult", s.set_entry_result, 0, kMaxCode);
  r.Integer(dialer, "setCredentialsResult", s.set_credentials_result, 0, kMaxCode);
  // A single code; "dialResults", read next, replaces it when both are present.
  if (const ScenarioValue* one = dialer.Find("dialResult")) {
    int64_t code = 0;
    if (r.ToInteger(*one, "dialResult", code, 0, kMaxCode))
      s.dial_results = {static_cast<uint32_t>(code)};
  }
  if (const ScenarioValue* list = dialer.Find("dialResults")) {
    if (list->kind() != ScenarioValue::Kind::Array || list->Items().empty()) {
      r.Fail("\"dialResults\" must be a non-empty array of codes");
    } else {
      s.dial_results.clear();
      for (const auto& item : list->Items()) {
        int64_t code = 0;
        // Stops at the first bad code; the codes already added do not matter, because r.ok() is
        // now false.
        if (!r.ToInteger(item, "dialResults", code, 0, kMaxCode)) break;
        s.dial_results.push_back(static_cast<uint32_t>(code));
      }
    }
  }
  r.Integer(dialer, "dialDelayMs", s.dial_delay_ms, 0, kMaxDialDelayMs);
  // -1 means a dialled connection is never dropped, since RefreshLocked returns at once for a
  // negative value.
  r.Integer(dialer, "dropAfterMs", s.drop_after_ms, -1, kMaxCounter);
  r.Integer(dialer, "hangUpResult", s.hang_up_result, 0, kMaxCode);
  // 0 removes a connection at HangUp; -1 keeps a hung-up handle answering forever, because
  // polls_left never counts down to 0.
  r.Integer(dialer, "goneAfterPolls", s.gone_after_polls, -1, 1000000);
  r.Integer(dialer, "enumResult", s.enum_result, 0, kMaxCode);
  r.Integer(dialer, "interfaceTableResult", s.interface_table_result, 0, kMaxCode);

  if (const ScenarioValue* leftovers = dialer.Find("leftovers")) {
    // A non-array has no Items(), so after this failure the loop below does not run.
    if (leftovers->kind() != ScenarioValue::Kind::Array) r.Fail("\"leftovers\" must be an array");
    for (const auto& item : leftovers->Items()) {
      if (!item.IsObject()) {
        r.Fail("a leftover must be an object");
        break;
      }
      r.OnlyKeys(item, {"entry", "state", "device"}, "a leftover");
      StandinDialerScenario::Leftover leftover;
      r.Text(item, "entry", leftover.entry_name);
      r.Text(item, "device", leftover.device_type);
      // A leftover without "state" counts as connected.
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
      // Added even when its state was invalid; the failed read discards the whole scenario anyway.
      s.leftovers.push_back(leftover);
    }
  }
  if (const ScenarioValue* counters = dialer.Find("counters")) {
    if (!counters->IsObject()) {
      r.Fail("\"counters\" must be an object");
    } else {
      r.OnlyKeys(*counters, {"sent", "received", "sentPerSecond", "receivedPerSecond"},
                 "\"counters\"");
      // Starting counts and per-second rates, which Grown turns into the traffic of each live
      // connection.
      r.Integer(*counters, "sent", s.sent_start, 0, kMaxCounter);
      r.Integer(*counters, "received", s.received_start, 0, kMaxCounter);
      r.Integer(*counters, "sentPerSecond", s.sent_per_second, 0, kMaxCounter);
      r.Integer(*counters, "receivedPerSecond", s.received_per_second, 0, kMaxCounter);
    }
  }
  if (const ScenarioValue* interfaces = dialer.Find("interfaces")) {
    if (interfaces->kind() != ScenarioValue::Kind::Array) r.Fail("\"interfaces\" must be an array");
    for (const auto& item : interfaces->Items()) {
      if (!item.IsObject()) {
        r.Fail("an interface must be an object");
        break;
      }
      r.OnlyKeys(item, {"description", "in", "out"}, "an interface");
      // A fixed row that GetInterfaceTable reports ahead of the connection rows.
      StandinDialerScenario::StaticRow row;
      r.Text(item, "description", row.description);
      r.Integer(item, "in", row.in_octets, 0, kMaxCounter);
      r.Integer(item, "out", row.out_octets, 0, kMaxCounter);
      s.interfaces.push_back(row);
    }
  }
  // False when any field failed, even though the scenario was filled in as far as possible.
  return r.ok();
}

// ---- The phonebook file. ----

struct PhonebookSection {
  // The text between the brackets of the section header.
  std::string name;
  std::vector<std::string> lines;  // key=value, in file order
};

// True for any byte below 0x20 or 0x7F, a CR or LF included, so such text could never split a line
// of the file.
bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Brackets are refused so that a name such as "a]b" cannot end or start a section header.
bool ValidEntryName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxEntryName && !HasControl(name) &&
         name.find_first_of("[]") == std::string::npos;
}

// False when the file cannot be read; a missing file is an empty phonebook when `missing_ok`.
bool ReadPhonebook(const std::string& path, std::vector<PhonebookSection>& sections,
                   bool missing_ok) {
  // Lines before the first section and empty lines are dropped, and a trailing CR is removed, so
  // the CRLF file that WritePhonebook writes reads back the same. Duplicate section names are kept
  // as separate sections, and lookups use the first.
  sections.clear();
  std::ifstream in(path, std::ios::binary);
  // The errno left by the failed open decides: a missing file with missing_ok gives true and no
  // sections.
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
  // Sections are separated by an empty line, with CRLF line ends; ReadPhonebook drops that empty
  // line again on reading.
  std::string text;
  for (const auto& section : sections) {
    if (!text.empty()) text += "\r\n";
    text += "[" + section.name + "]\r\n";
    for (const auto& line : section.lines) text += line + "\r\n";
  }
  // O_TRUNC empties any temporary file left behind earlier; 0600 applies when the file is created.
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
  // fsync comes before rename, so the renamed file already holds all its data. On any failure the
  // temporary file is removed and the old phonebook stays as it was.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Always eight upper-case hex digits: 255 becomes "0x000000FF".
std::string Hex32(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// Writes the raw Options and Options2 words together with 0/1 flags taken from them.
// EntryFromLines reads back only the raw words, so the flag lines are output only.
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

// Base 0: "0x000000FF" reads as hex, "12" as decimal and "010" as octal 8; text that does not
// parse gives 0.
uint32_t ParseWord(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// Unknown keys and lines without '=' are skipped, a later duplicate key wins, and absent keys keep
// the DialEntry defaults.
DialEntry EntryFromLines(const std::vector<std::string>& lines) {
  DialEntry e;
  for (const auto& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Type")
      e.entry_type = ParseWord(value);
    else if (key == "NetworkProtocols")
      e.network_protocols = ParseWord(value);
    else if (key == "DataEncryption")
      e.encryption_type = ParseWord(value);
    else if (key == "VpnStrategy")
      e.vpn_strategy = ParseWord(value);
    else if (key == "Options")
      e.options = ParseWord(value);
    else if (key == "Options2")
      e.options2 = ParseWord(value);
    else if (key == "IpInterfaceMetric")
      e.ipv4_interface_metric = ParseWord(value);
    else if (key == "NetworkOutageTime")
      e.network_outage_seconds = ParseWord(value);
    else if (key == "DEVICE")
      e.device_type = value;
    else if (key == "PhoneNumber")
      e.phone_number = value;
  }
  return e;
}

// Computes start + per_second * elapsed_ms / 1000 in 128 bits and clamps the result to the
// uint64_t range. With start 1000, 500 per second and 2500 ms, the result is 2250; the division
// truncates, so 3 per second over 500 ms adds 1.
uint64_t Grown(uint64_t start, uint64_t per_second, std::chrono::milliseconds elapsed) {
  if (elapsed.count() <= 0) return start;
  unsigned __int128 total = static_cast<unsigned __int128>(per_second) *
                                static_cast<unsigned __int128>(elapsed.count()) / 1000u +
                            start;
  return total > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(total);
}

}  // namespace

// The scenario's leftover connections exist from the start.
StandinDialer::StandinDialer(StandinDialerScenario scenario) : scenario_(std::move(scenario)) {
  AddLeftoversLocked();
}

// A document without a "dialer" member gives the default scenario; a document that is not an
// object gives nullopt with a reason.
std::optional<StandinDialerScenario> StandinDialer::ReadScenario(const ScenarioValue& document,
                                                                 std::string* problem) {
  StandinDialerScenario scenario;
  if (!document.IsObject()) {
    if (problem) *problem = "the scenario must be a JSON object";
    return std::nullopt;
  }
  if (const ScenarioValue* dialer = document.Find("dialer")) {
    if (!ReadDialerSection(*dialer, scenario, problem)) return std::nullopt;
  }
  return scenario;
}

std::optional<StandinDialerScenario> StandinDialer::ParseScenario(const std::string& json,
                                                                  std::string* problem) {
  auto document = ParseScenarioJson(json, problem);
  if (!document) return std::nullopt;
  return ReadScenario(*document, problem);
}

// An unset variable gives the defaults silently; an unreadable file or an invalid section is
// printed on standard error, and the defaults are used.
StandinDialer StandinDialer::FromEnvironment() {
  std::string problem;
  auto document = LoadScenarioFromEnvironment(&problem);
  std::optional<StandinDialerScenario> scenario;
  if (document) scenario = ReadScenario(*document, &problem);
  if (!scenario) {
    if (!problem.empty())
      std::fprintf(stderr, "veltrano: %s: %s; the dialer stand-in uses its defaults\n",
                   kScenarioVariable, problem.c_str());
    return StandinDialer();
  }
  return StandinDialer(std::move(*scenario));
}

// clock_ is read here, so the caller must hold mutex_; a clock set with SetClock lets tests move
// time by hand.
std::chrono::steady_clock::time_point StandinDialer::NowLocked() const {
  return clock_ ? clock_->Steady() : std::chrono::steady_clock::now();
}

// Removes every connection not made by Dial, which means the earlier leftovers, and keeps the
// dialled ones. It then adds the current leftovers under fresh handles, marked up from now.
// next_handle_ only grows, so handles are never reused.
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

// Only a dialled, connected connection that has not been hung up can drop, so leftovers never do.
// With dropAfterMs 5000, a status read 5 s after dialling shows Disconnected, and that state
// stays.
void StandinDialer::RefreshLocked(Connection& c) const {
  if (!c.dialled || c.hung_up || c.state != DialState::Connected || scenario_.drop_after_ms < 0)
    return;
  if (NowLocked() - c.up_since >= std::chrono::milliseconds(scenario_.drop_after_ms))
    c.state = DialState::Disconnected;
}

// calls_ is a CallRing, so past its limit the oldest records are dropped.
void StandinDialer::Record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

uint32_t StandinDialer::GetEntryProperties(const std::string& phonebook,
                                           const std::string& entry_name, DialEntry& entry) {
  // The blank record for an empty name is returned before the file is read, so it works even
  // without a phonebook.
  Record({"GetEntryProperties", phonebook, entry_name, ""});
  // An empty name asks for the blank record.
  if (entry_name.empty()) {
    entry = DialEntry{};
    return 0;
  }
  std::vector<PhonebookSection> sections;
  // A missing file is an error here, unlike in SetEntryProperties.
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
    // A forced result is returned before validation and leaves the file untouched.
    if (scenario_.set_entry_result != 0) return scenario_.set_entry_result;
  }
  // The values end up as lines of the file: nothing may start a line or a section of its own.
  if (!ValidEntryName(entry_name) || entry.phone_number.size() > kMaxPhoneNumber ||
      HasControl(entry.phone_number) || entry.device_type.size() > kMaxDeviceType ||
      HasControl(entry.device_type))
    return kDialErrorInvalidParameter;
  std::lock_guard lock(mutex_);  // one writer of the file at a time
  std::vector<PhonebookSection> sections;
  // A missing file is treated as an empty phonebook, so the first entry creates it.
  if (!ReadPhonebook(phonebook, sections, true)) return kDialErrorCannotOpenPhonebook;
  auto section = std::find_if(sections.begin(), sections.end(),
                              [&](const PhonebookSection& s) { return s.name == entry_name; });
  // A new entry is appended at the end; an existing one has all its lines replaced, so keys that
  // EntryLines does not write are lost.
  if (section == sections.end()) section = sections.insert(sections.end(), {entry_name, {}});
  section->lines = EntryLines(entry);
  return WritePhonebook(phonebook, sections) ? 0 : kDialErrorCannotOpenPhonebook;
}

uint32_t StandinDialer::SetCredentials(const std::string& phonebook, const std::string& entry_name,
                                       const DialCredentials& credentials) {
  // Only the mask is recorded, never the password.
  Record({"SetCredentials", phonebook, entry_name, "mask=" + Hex32(credentials.mask)});
  {
    std::lock_guard lock(mutex_);
    if (scenario_.set_credentials_result != 0) return scenario_.set_credentials_result;
  }
  std::vector<PhonebookSection> sections;
  if (!ReadPhonebook(phonebook, sections, false)) return kDialErrorCannotOpenPhonebook;
  // The entry must exist in the file; the credentials are kept only in memory, keyed by phonebook
  // path and entry name.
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
  // The delay and clock are copied under the lock, and the sleep happens outside it, so other
  // calls keep working while Dial waits.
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
  // The phonebook is read after the delay, so changes made during the wait are seen.
  if (!ReadPhonebook(phonebook, sections, false)) return kDialErrorCannotOpenPhonebook;
  auto section = std::find_if(sections.begin(), sections.end(), [&](const PhonebookSection& s) {
    return s.name == params.entry_name;
  });
  if (section == sections.end()) return kDialErrorEntryNotFound;

  std::lock_guard lock(mutex_);
  const auto& results = scenario_.dial_results;
  // dials_ indexes dial_results, and the last code repeats: with {691, 0}, the first Dial fails
  // with 691 and every later one succeeds. An empty list always succeeds, and failed dials count
  // too.
  uint32_t code = results.empty() ? 0 : results[std::min(dials_, results.size() - 1)];
  ++dials_;
  // A failure leaves handle at 0 and creates no connection.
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
  // An unknown handle, or one already hung up, is refused.
  if (it == connections_.end() || it->second.hung_up) return kDialErrorInvalidHandle;
  // A forced result leaves the connection as it was.
  if (scenario_.hang_up_result != 0) return scenario_.hang_up_result;
  if (scenario_.gone_after_polls == 0) {
    connections_.erase(it);
    return 0;
  }
  // The connection stays as Disconnected for polls_left more GetConnectStatus calls. With
  // goneAfterPolls 2, two polls answer Disconnected, and the third erases it and returns the
  // invalid-handle code.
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
  // Applies dropAfterMs before the state is reported.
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
  // Hung-up connections are hidden, although they stay in the map until their polls run out.
  for (const auto& [handle, c] : connections_)
    if (!c.hung_up) live.push_back({handle, c.entry_name, c.device_type});
  // needed is set before the capacity check, so a caller given kDialErrorBufferTooSmall can retry
  // with that size; with no live connections the call succeeds whatever the capacity.
  needed = live.size();
  if (live.empty()) return 0;
  if (capacity < live.size()) return kDialErrorBufferTooSmall;
  connections = std::move(live);
  return 0;
}

// The listed codes have fixed texts; any other code, for example 12345, gives "Remote access error
// 12345.".
std::string StandinDialer::ErrorString(uint32_t code) {
  switch (code) {
    case kDialErrorInvalidHandle:
      return "The handle is invalid.";
    case kDialErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kDialErrorBufferTooSmall:
      return "The buffer is too small.";
    case kDialErrorCannotOpenPhonebook:
      return "The system could not open the phone book file.";
    case kDialErrorEntryNotFound:
      return "The system could not find the phone book entry for this connection.";
    case 651:
      return "The modem (or other connecting device) has reported an error.";
    case 678:
      return "The remote computer did not respond.";
    case 691:
      return "The remote connection was denied because the user name and password combination you "
             "provided is not recognized, or the selected authentication protocol is not permitted "
             "on the remote access server.";
    case 720:
      return "A connection to the remote computer could not be established. You might need to "
             "change the network settings for this connection.";
    case 789:
      return "The L2TP connection attempt failed because the security layer encountered a "
             "processing error during initial negotiations with the remote computer.";
    case 800:
      return "The remote connection was not made because the attempted VPN tunnels failed.";
    case 809:
      return "The network connection between your computer and the VPN server could not be "
             "established because the remote server is not responding.";
    case 868:
      return "The remote connection was not made because the name of the remote access server did "
             "not resolve.";
    default:
      return "Remote access error " + std::to_string(code) + ".";
  }
}

// The fixed scenario rows come first, then one row for each connected connection that has not been
// hung up, described by its entry name, with received traffic as in and sent traffic as out.
// Leftovers are included, counted from the time they were added.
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
    rows.push_back({c.entry_name,
                    Grown(scenario_.received_start, scenario_.received_per_second, elapsed),
                    Grown(scenario_.sent_start, scenario_.sent_per_second, elapsed)});
  }
  return 0;
}

// A copy, oldest call first.
std::vector<StandinDialer::Call> StandinDialer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_.ToVector();
}

void StandinDialer::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Resets dials_, so dial_results starts again from its first code, and replaces the leftovers;
// dialled connections survive.
void StandinDialer::SetScenario(StandinDialerScenario scenario) {
  std::lock_guard lock(mutex_);
  scenario_ = std::move(scenario);
  dials_ = 0;
  AddLeftoversLocked();
}

// The dialer only stores the pointer; nullptr returns to the steady clock and real sleeps.
void StandinDialer::SetClock(Clock* clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock;
}

// Only credentials whose mask has the preshared-key bit give a key.
std::optional<std::string> StandinDialer::PresharedKey(const std::string& phonebook,
                                                       const std::string& entry_name) const {
  std::lock_guard lock(mutex_);
  auto it = credentials_.find({phonebook, entry_name});
  if (it == credentials_.end() || !(it->second.mask & kDialCredentialsPresharedKey))
    return std::nullopt;
  return it->second.password;
}

// Set by each Dial before any check, so it also holds the parameters of a failed dial.
std::optional<DialParams> StandinDialer::LastDial() const {
  std::lock_guard lock(mutex_);
  return last_dial_;
}

// Counts every connection not hung up, whatever its state, including leftovers and dropped ones.
size_t StandinDialer::LiveConnections() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [handle, c] : connections_)
    if (!c.hung_up) ++n;
  return n;
}

}  // namespace veltrano::platform
