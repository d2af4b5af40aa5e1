/*
 * Gathers identity and environment facts for request bodies: a persistent random device serial, a
 * device UUID, Windows version and edition names, an OS allow-list match, local IPv4 addresses,
 * BIOS strings, the host name, wireless presence, the client version and registry DWORD reads. All
 * system access goes through the current platform's system facts, Windows facts and machine
 * registry. Each of these may be null, and the functions then return empty, false, 0 or nullopt.
 * The serial is made under a mutex and backed by a per-run copy, so one run sends one serial even
 * when the settings cannot be read or saved. Firmware and host texts are trimmed or cut and
 * JSON-escaped before they are returned.
 */
#include "foundation/DeviceIdentity.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "build_config.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

constexpr const char* kSerialKey = "Serial";
// Made from 16 random bytes (half this length). A stored serial counts only when it has exactly
// this many code points.
constexpr size_t kSerialLength = 32;
// A cleaned UUID equal to this, in any case, or an empty one, is treated as absent.
constexpr const char* kUnsetUuid = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
// Host names are cut to this many UTF-8 code points, not bytes.
constexpr size_t kMaxHostNameChars = 256;

// One caller at a time decides whether the serial must be made, so two threads starting
// together cannot store one serial and hand out another.
std::mutex g_serial_mutex;
// The serial of this run while none could be read or saved; empty otherwise.
std::string g_unsaved_serial;

platform::SystemFacts* Facts() { return platform::CurrentPlatform().system_facts; }
platform::WindowsFacts* Windows() { return platform::CurrentPlatform().windows_facts; }
platform::MachineRegistry* Registry() { return platform::CurrentPlatform().machine_registry; }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts
// once.
size_t CodePointCount(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The first `limit` code points of UTF-8 text.
std::string FirstCodePoints(const std::string& text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts before the lead byte of code point limit+1, so a multibyte character is never split.
      // With limit 2, "aéb" (bytes a, C3, A9, b) yields the first 3 bytes, "aé".
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string TrimWhitespace(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Only ASCII letters fold; all other bytes must match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string HexUpper(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Reached only when the platform random source is missing or fails. If std::random_device throws,
// a Mersenne Twister seeded from both clocks, the thread id and a stack address fills the bytes
// instead.
void FillFromRandomDevice(uint8_t* bytes, size_t length) {
  try {
    std::random_device device;
    // Keeps only the low byte of each draw.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(device() & 0xFF);
    return;
  } catch (const std::exception&) {
  }
  // No random device at all: still produce a serial, as unlikely to collide as we can make it.
  const uint64_t parts[] = {
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())),
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&length))};
  // Each 64-bit part is split into two 32-bit words, because seed_seq works on 32-bit values.
  std::vector<uint32_t> words;
  for (uint64_t part : parts) {
    words.push_back(static_cast<uint32_t>(part));
    words.push_back(static_cast<uint32_t>(part >> 32));
  }
  std::seed_seq seed(words.begin(), words.end());
  std::mt19937_64 generator(seed);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(generator() & 0xFF);
}

// 32 hex digits from the cryptographic random source: the serial must not be guessable
// from the time of installation.
std::string MakeSerial() {
  // 16 bytes become 32 uppercase hex digits, e.g. leading bytes 0x0A 0xFF give "0AFF".
  uint8_t bytes[kSerialLength / 2] = {};
  platform::RandomSource* random = platform::CurrentPlatform().random;
  if (!random || !random->Fill(bytes, sizeof bytes)) {
    WriteLog("Random source failed, making the serial from std::random_device", kLogWarn);
    FillFromRandomDevice(bytes, sizeof bytes);
  }
  return HexUpper(bytes, sizeof bytes);
}

bool IsUnsetUuid(const std::string& uuid) {
  return uuid.empty() || EqualsIgnoreCase(uuid, kUnsetUuid);
}

// Identity texts go into request bodies; firmware may hold anything.
std::string CleanUuid(const std::string& raw) { return EscapeJsonString(AsciiUpper(TrimWhitespace(raw))); }

std::string DottedQuad(uint32_t address) {
  return FormatText("%u.%u.%u.%u", {address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                                    (address >> 24) & 0xFF});
}

// True only when the value was read and contains the fixed text anywhere.
bool ContainsGovernment(const std::optional<std::string>& text) {
  return text && text->find("政府") != std::string::npos;
}

}  // namespace

// Three outcomes under the mutex: a valid stored serial; a per-run serial when the store cannot be
// read; or a serial that is made or reused and then saved.
std::string GetDeviceSerial() {
  std::lock_guard lock(g_serial_mutex);
  uint32_t read_error = 0;
  std::string serial = GetSettingString(kSerialKey, {}, &read_error);
  // A successful read with the wrong length, including an empty value, falls through to making and
  // saving a new serial.
  if (read_error == 0 && CodePointCount(serial) == kSerialLength) {
    g_unsaved_serial.clear();  // the stored serial is the device's from now on
    return serial;
  }
  // The store is left untouched here, and every call in this run returns the same generated value.
  if (read_error != 0) {
    // The stored serial may well exist: never replace it, and send one serial all run long.
    if (g_unsaved_serial.empty()) {
      g_unsaved_serial = MakeSerial();
      WriteLog("The settings cannot be read; this run uses a serial of its own", kLogWarn);
    }
    return g_unsaved_serial;
  }
  // A serial this run already sends is the one to keep.
  serial = g_unsaved_serial.empty() ? MakeSerial() : g_unsaved_serial;
  // A failed save is logged by the store; the serial then serves the rest of this run.
  g_unsaved_serial = SetSettingString(kSerialKey, serial) ? std::string() : serial;
  return serial;
}

// Tries the firmware "product_uuid" first, then the machine id, then the device serial. Each
// candidate is trimmed, upper-cased and escaped before the unset check, so "
// ffffffff-…-ffffffffffff " also counts as unset.
std::string GetDeviceUuid() {
  std::string uuid;
  if (platform::SystemFacts* facts = Facts()) {
    uuid = CleanUuid(facts->FirmwareField("product_uuid"));
    if (IsUnsetUuid(uuid)) uuid = CleanUuid(facts->MachineId());
    if (IsUnsetUuid(uuid)) uuid.clear();
  }
  if (uuid.empty()) uuid = GetDeviceSerial();
  WriteDebugLogF("Device Id: %s", {uuid});
  return uuid;
}

// False when Windows facts or the version cannot be read.
bool IsWindowsMajor6() {
  platform::WindowsFacts* windows = Windows();
  if (!windows) return false;
  auto version = windows->Version();
  return version && version->major == 6;
}

// 0 stands for unknown, including on systems without Windows facts.
uint32_t GetOsBuildNumber() {
  platform::WindowsFacts* windows = Windows();
  if (!windows) return 0;
  auto version = windows->Version();
  return version ? version->build : 0;
}

std::string GetOsShortName() {
  platform::WindowsFacts* windows = Windows();
  if (!windows) return {};
  auto version = windows->Version();
  if (!version) return {};
  const bool workstation = version->workstation;
  // On 10.0 every server maps to one name, and workstations split at build 22000: 19045 gives
  // "win10", 22631 gives "win11".
  if (version->major == 10 && version->minor == 0) {
    if (!workstation) return "win2016_2019";
    return version->build >= 22000 ? "win11" : "win10";
  }
  if (version->major == 6) {
    switch (version->minor) {
      case 3:
        return workstation ? "win8.1" : "win2012R2";
      case 2:
        return workstation ? "win8" : "win2012";
      case 1:
        return workstation ? "win7" : "win2008R2";
      default:
        break;
    }
  }
  // Versions other than 10.0 and 6.1 to 6.3 give an empty name.
  return {};
}

// Case-insensitive lookup of a short name from GetOsShortName; an unknown name gives an empty
// text.
std::string GetOsDisplayName(const std::string& short_name) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"win2016_2019", "Windows Server 2016/2019"},
      {"win10", "Windows 10"},
      {"win11", "Windows 11"},
      {"win2012R2", "Windows Server 2012 R2"},
      {"win8.1", "Windows 8.1"},
      {"win8", "Windows 8"},
      {"win2012", "Windows Server 2012"},
      {"win2008R2", "Windows Server 2008 R2"},
      {"win7", "Windows 7"},
  };
  for (const auto& [name, display] : kNames) {
    if (EqualsIgnoreCase(short_name, name)) return display;
  }
  return {};
}

// The government check runs before the product type is used, so it wins even when no product type
// could be read. A known product type is logged first, and any type not listed below gives
// Unknown.
EditionIndex GetEditionIndex() {
  std::optional<uint32_t> product_type;
  if (platform::WindowsFacts* windows = Windows()) {
    if (auto version = windows->Version()) product_type = windows->ProductType(*version);
  }
  if (product_type) WriteLogId(kLogInfo, 1266, {*product_type});
  if (IsGovernmentEdition()) return EditionIndex::Government;
  if (!product_type) return EditionIndex::Unknown;
  switch (*product_type) {
    case 2:
    case 3:
    case 5:
    case 26:
    case 67:
    case 68:
    case 98:
    case 99:
    case 100:
    case 101:
      return EditionIndex::Home;
    case 121:
    case 122:
      return EditionIndex::Education;
    case 4:
    case 27:
    case 70:
    case 72:
    case 84:
    case 125:
    case 126:
    case 129:
    case 130:
    case 171:
      return EditionIndex::Enterprise;
    case 48:
    case 49:
    case 69:
    case 103:
    case 161:
    case 162:
      return EditionIndex::Professional;
    case 11:
    case 47:
    case 66:
      return EditionIndex::Starter;
    case 1:
    case 28:
    case 71:
      return EditionIndex::Ultimate;
    default:
      return EditionIndex::Unknown;
  }
}

// Both arrays are indexed by the enum's numeric value, so their order must follow it. Any value of
// 7 or more gives an empty text.
std::string GetEditionName(EditionIndex index, bool english_only) {
  static const char* const kEnglish[] = {"Starter",    "Ultimate",     "Home",      "Education",
                                         "Enterprise", "Professional", "Government"};
  static const char* const kChinese[] = {"简易版", "旗舰版", "家庭版", "教育版",
                                         "企业版", "专业版", "政府版"};
  const auto i = static_cast<uint32_t>(index);
  if (i >= std::size(kEnglish)) return {};
  // Chinese names are returned only when they are allowed and the UI language is simplified
  // Chinese.
  if (!english_only && UiLanguage() == kLangChineseSimplified) return kChinese[i];
  return kEnglish[i];
}

// Either of the two registry strings containing the fixed text is enough. No registry, or unread
// values, give false.
bool IsGovernmentEdition() {
  platform::MachineRegistry* registry = Registry();
  if (!registry) return false;
  return ContainsGovernment(registry->ReadString(
             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\OEMInformation", "Model")) ||
         ContainsGovernment(registry->ReadString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                                 "EditionSubstring"));
}

// An empty list allows everything and returns before the output names are written. Otherwise the
// short name and the localized edition name are always filled in.
bool MatchOsList(const std::string& list, std::string& short_name, std::string& edition_name) {
  constexpr bool kIs64Bit = sizeof(void*) == 8;
  if (list.empty()) return true;

  const EditionIndex index = GetEditionIndex();
  edition_name = GetEditionName(index, false);
  // Matching uses the English edition name, while edition_name follows the UI language.
  const std::string english_edition = GetEditionName(index, true);
  short_name = GetOsShortName();

  // Each entry ends at its "}". Only pieces that open an object are entries: the array's
  // closing "]" (or white space) after the last object is not an entry that allows everything.
  std::vector<std::string> entries;
  // Splits at each "}". For `[{"version":"win10"},{"arch":"x64"}]` the pieces are
  // `[{"version":"win10"`, `,{"arch":"x64"` and `]`. The last is skipped, and the leading "[" or
  // "," stays inside the entry text.
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('}', start);
    std::string piece =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? list.size() : end + 1;
    if (piece.empty()) continue;
    if (piece.find('{') == std::string::npos) continue;
    entries.push_back(piece + "}");
  }
  // A list without any object restricts nothing, like an empty one.
  if (entries.empty()) return true;

  // Within an entry every given field must match, and an absent field matches anything. One
  // matching entry is enough, so `{"arch":"x64"}` alone admits every 64-bit build.
  for (const std::string& entry : entries) {
    const std::string version = GetJsonString(entry, "version", "");
    const std::string edition = GetJsonString(entry, "edition", "");
    const std::string arch = GetJsonString(entry, "arch", "");
    const bool version_ok = version.empty() || EqualsIgnoreCase(version, short_name);
    const bool edition_ok = edition.empty() || EqualsIgnoreCase(edition, english_edition);
    // The arch comparison is case-sensitive and checks the pointer size of this build, not of the
    // OS.
    const bool arch_ok = arch.empty() || (kIs64Bit ? arch == "x64" : arch == "x86");
    if (version_ok && edition_ok && arch_ok) return true;
  }
  return false;
}

std::string GetLocalIPv4List() {
  platform::SystemFacts* facts = Facts();
  if (!facts) return {};
  uint32_t error = 0;
  auto table = facts->Ipv4Addresses(&error);
  // ENOMEM gets its own log message; any other failure logs the call name and code. Both return an
  // empty list.
  if (!table) {
    if (error == ENOMEM)
      WriteLogId(kLogError, 322);
    else
      WriteLogId(kLogError, 339, {"GetIpAddrTable", error});
    return {};
  }
  std::string joined;
  for (const platform::Ipv4Entry& entry : *table) {
    const uint32_t prefix = static_cast<uint32_t>(std::popcount(entry.mask));
    std::string text = FormatIPv4(entry.address, prefix);
    // Any entry whose text contains the loopback address is left out; the rest are joined with
    // commas.
    if (text.find("127.0.0.1") != std::string::npos) continue;
    if (!joined.empty()) joined += ',';
    joined += text;
  }
  return joined;
}

// When several addresses share the index, the last one in the table wins. The result is empty when
// none match or the table cannot be read.
std::string GetInterfaceIPv4(uint32_t interface_index) {
  platform::SystemFacts* facts = Facts();
  if (!facts) return {};
  auto table = facts->Ipv4Addresses();
  if (!table) return {};
  std::string address;
  for (const platform::Ipv4Entry& entry : *table) {
    if (entry.interface_index == interface_index) address = DottedQuad(entry.address);
  }
  return address;
}

BiosInfo GetBiosInfo() {
  // The registry's ERROR_FILE_NOT_FOUND; on Linux an unreadable field is just empty.
  constexpr uint32_t kNotFound = 2;
  BiosInfo info;
  platform::SystemFacts* facts = Facts();
  if (!facts) {
    WriteLogF(kLogError, "Failed to open registery BIOS, error code %u", {kNotFound});
    return info;
  }
  std::string product = facts->FirmwareField("product_name");
  // When the product name is the generic "System Product Name", the board name is used instead.
  if (product == "System Product Name") product = facts->FirmwareField("board_name");
  if (product.empty())
    WriteLogF(kLogError, "Failed to query SystemProductName, error code %u", {kNotFound});
  const std::string manufacturer = facts->FirmwareField("sys_vendor");
  if (manufacturer.empty())
    WriteLogF(kLogError, "Failed to query SystemManufacturer, error code %u", {kNotFound});

  info.product = EscapeJsonString(TrimWhitespace(product));
  info.manufacturer = EscapeJsonString(TrimWhitespace(manufacturer));
  WriteDebugLogF("Trim invalid characters %s %s", {manufacturer, info.manufacturer});
  return info;
}

std::string GetHostName() {
  platform::SystemFacts* facts = Facts();
  if (!facts) return {};
  // The text is cut before it is escaped, so the escaped result can exceed 256 code points.
  return EscapeJsonString(FirstCodePoints(facts->HostName(), kMaxHostNameChars));
}

bool HasWirelessInterface() {
  platform::SystemFacts* facts = Facts();
  if (!facts) return false;
  uint32_t error = 0;
  auto wireless = facts->HasWirelessInterface(&error);
  if (!wireless) {
    if (error == ENOMEM)
      WriteLog("Error allocating memory needed to call GetIfTable", kLogError);
    else
      WriteLogF(kLogError, "GetIfTable failed with error:%u", {error});
    return false;
  }
  return *wireless;
}

bool ClientVersion(std::string& out) {
  const std::string version = VELTRANO_VERSION;
  if (version.empty()) return false;
  const size_t dot = version.rfind('.');
  out = dot == std::string::npos ? version : version.substr(0, dot);
  return true;
}

// Every failure is logged with its step, path and code and returns nullopt. With no registry the
// failure is logged as an Open failure with code 2.
std::optional<uint32_t> ReadRegistryDword(const std::string& path, const std::string& name) {
  platform::MachineRegistry* registry = Registry();
  // No registry at all reads as a key that does not exist (ERROR_FILE_NOT_FOUND).
  platform::RegistryError error{platform::RegistryStep::Open, 2};
  std::optional<uint32_t> value;
  if (registry) value = registry->ReadDword(path, name, &error);
  if (!value) {
    const char* step =
        error.step == platform::RegistryStep::Open ? "RegOpenKeyEx " : "RegQueryValueEx ";
    WriteLogId(kLogError, 1587, {step, path, error.code});
  }
  return value;
}

}  // namespace veltrano
