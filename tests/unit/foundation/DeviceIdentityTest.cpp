/*
 * Tests the device identity functions, each against machine facts the test sets directly. They
 * cover Windows version and edition naming, matching against an OS allow-list, the device serial
 * and how it is kept, device ID fallback, local addresses, cleaned BIOS and host text, wireless
 * presence, the client version and registry reads. The fixture installs a platform with its own
 * system facts, Windows facts, machine registry and random source, so each test changes those
 * members and the code under test sees the change at once. The UI language is process-wide, so the
 * fixture sets it on entry and on exit because some tests switch it to Chinese.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <latch>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "FakeSystemFacts.h"
#include "FlakySettingsBackend.h"
#include "ScopedPlatform.h"
#include "build_config.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsKey.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinMachineRegistry.h"
#include "platform/standin/StandinWindowsFacts.h"

namespace veltrano {
namespace {

using platform::StandinMachineRegistry;
using platform::StandinWindowsConfig;
using platform::StandinWindowsFacts;
using testing::FakeRandomSource;
using testing::FakeSystemFacts;
using testing::IsolatedFoundation;
using testing::ScopedPlatform;

// Registry keys where the government markers are looked for: the OEM Model value and the NT
// EditionSubstring value.
constexpr const char* kOemKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\OEMInformation";
constexpr const char* kNtKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class DeviceIdentityTest : public ::testing::Test {
 protected:
  // Facilities takes the addresses of members declared before scope_. Members are built in
  // declaration order, so those members exist before scope_ installs them.
  DeviceIdentityTest() : scope_(Facilities()) { SetUiLanguage(1033); }
  // Puts the UI language back to the value the constructor sets, so a switch made inside a test
  // does not reach the next one.
  ~DeviceIdentityTest() override { SetUiLanguage(1033); }

  platform::Platform Facilities() {
    platform::Platform p;
    p.system_facts = &facts_;
    p.windows_facts = &windows_;
    p.machine_registry = &registry_;
    p.random = &random_;
    return p;
  }

  // Assigns a new configuration in place. The installed platform keeps pointing at windows_, so
  // nothing has to be reinstalled.
  void UseWindows(const StandinWindowsConfig& config) { windows_ = StandinWindowsFacts(config); }

  // A valid serial is exactly 32 upper-case hexadecimal digits.
  static bool IsSerialText(const std::string& text) {
    return std::regex_match(text, std::regex("[0-9A-F]{32}"));
  }

  IsolatedFoundation foundation_;
  FakeSystemFacts facts_;
  StandinWindowsFacts windows_;
  StandinMachineRegistry registry_;
  FakeRandomSource random_;
  // Declared last, so it is destroyed first and uninstalls the platform before the objects it
  // points to go away.
  ScopedPlatform scope_;
};

// --- Version and edition ---------------------------------------------------------------------

struct OsCase {
  uint32_t major, minor, build;
  bool workstation;
  const char* short_name;
  const char* display;
};

// Only 10.0 and 6.3, 6.2 and 6.1 are named. On 10.0 a workstation is win11 from build 22000 and
// win10 below it; a server is win2016_2019 at any build. Versions 6.0, 5.1 and 10.1 give empty
// names.
TEST_F(DeviceIdentityTest, OsShortAndDisplayNames) {
  const OsCase cases[] = {
      {10, 0, 22000, true, "win11", "Windows 11"},
      {10, 0, 22631, true, "win11", "Windows 11"},
      {10, 0, 21999, true, "win10", "Windows 10"},
      {10, 0, 19045, true, "win10", "Windows 10"},
      {10, 0, 17763, false, "win2016_2019", "Windows Server 2016/2019"},
      {10, 0, 22000, false, "win2016_2019", "Windows Server 2016/2019"},
      {6, 3, 9600, true, "win8.1", "Windows 8.1"},
      {6, 3, 9600, false, "win2012R2", "Windows Server 2012 R2"},
      {6, 2, 9200, true, "win8", "Windows 8"},
      {6, 2, 9200, false, "win2012", "Windows Server 2012"},
      {6, 1, 7601, true, "win7", "Windows 7"},
      {6, 1, 7601, false, "win2008R2", "Windows Server 2008 R2"},
      {6, 0, 6002, true, "", ""},
      {5, 1, 2600, true, "", ""},
      {10, 1, 22000, true, "", ""},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." +
                 std::to_string(c.build) + (c.workstation ? " workstation" : " server"));
    StandinWindowsConfig config;
    config.major = c.major;
    config.minor = c.minor;
    config.build = c.build;
    config.workstation = c.workstation;
    UseWindows(config);
    EXPECT_EQ(GetOsShortName(), c.short_name);
    EXPECT_EQ(GetOsDisplayName(GetOsShortName()), c.display);
    // The build number is reported even when no name is found, and IsWindowsMajor6 depends only on
    // the major number.
    EXPECT_EQ(GetOsBuildNumber(), c.build);
    EXPECT_EQ(IsWindowsMajor6(), c.major == 6);
  }
}

// Display-name lookup ignores case; an unknown or empty short name gives an empty display name.
TEST_F(DeviceIdentityTest, DisplayNameIgnoresCaseAndUnknownNamesGiveEmpty) {
  EXPECT_EQ(GetOsDisplayName("WIN2012r2"), "Windows Server 2012 R2");
  EXPECT_EQ(GetOsDisplayName("Win11"), "Windows 11");
  EXPECT_EQ(GetOsDisplayName("win12"), "");
  EXPECT_EQ(GetOsDisplayName(""), "");
}

// When the version query fails, the configured major of 6 is ignored: no name, build 0, not major
// 6, and an Unknown edition.
TEST_F(DeviceIdentityTest, FailedVersionCallGivesNothing) {
  StandinWindowsConfig config;
  config.major = 6;
  config.fail_version = true;
  UseWindows(config);
  EXPECT_EQ(GetOsShortName(), "");
  EXPECT_EQ(GetOsBuildNumber(), 0u);
  EXPECT_FALSE(IsWindowsMajor6());
  EXPECT_EQ(GetEditionIndex(), EditionIndex::Unknown);
}

// Product type codes map to editions as in the table; any code not listed gives Unknown. The raw
// code is also logged, as the check for 171 shows.
TEST_F(DeviceIdentityTest, EditionFromProductType) {
  const std::pair<uint32_t, EditionIndex> cases[] = {
      {2, EditionIndex::Home},           {3, EditionIndex::Home},
      {26, EditionIndex::Home},          {101, EditionIndex::Home},
      {121, EditionIndex::Education},    {122, EditionIndex::Education},
      {4, EditionIndex::Enterprise},     {27, EditionIndex::Enterprise},
      {84, EditionIndex::Enterprise},    {171, EditionIndex::Enterprise},
      {48, EditionIndex::Professional},  {49, EditionIndex::Professional},
      {103, EditionIndex::Professional}, {162, EditionIndex::Professional},
      {11, EditionIndex::Starter},       {66, EditionIndex::Starter},
      {1, EditionIndex::Ultimate},       {71, EditionIndex::Ultimate},
      {0, EditionIndex::Unknown},        {7, EditionIndex::Unknown},
      {102, EditionIndex::Unknown},      {0xABCDu, EditionIndex::Unknown},
  };
  for (const auto& [type, index] : cases) {
    SCOPED_TRACE(type);
    StandinWindowsConfig config;
    config.product_type = type;
    UseWindows(config);
    EXPECT_EQ(GetEditionIndex(), index);
  }
  EXPECT_NE(foundation_.LogText().find("Product type: 171"), std::string::npos);

  // A failing product type query gives Unknown.
  StandinWindowsConfig failing;
  failing.fail_product_type = true;
  UseWindows(failing);
  EXPECT_EQ(GetEditionIndex(), EditionIndex::Unknown);
}

// "Enterprise G" in EditionSubstring is not a marker, so the edition falls back to Professional
// from the default product type. The Chinese text in either value marks a government system. That
// marker wins over the product type, even when the product type query fails.
TEST_F(DeviceIdentityTest, GovernmentMarkersInRegistryWin) {
  EXPECT_FALSE(IsGovernmentEdition());
  registry_.SetString(kOemKey, "Model", "Contoso Laptop");
  registry_.SetString(kNtKey, "EditionSubstring", "Enterprise G");
  EXPECT_FALSE(IsGovernmentEdition());
  EXPECT_EQ(GetEditionIndex(), EditionIndex::Professional);

  registry_.SetString(kNtKey, "EditionSubstring", "Windows 10 专业版 政府版");
  EXPECT_TRUE(IsGovernmentEdition());
  EXPECT_EQ(GetEditionIndex(), EditionIndex::Government);

  // Clears every registry value, so only the OEM Model value is left as a marker.
  registry_.Clear();
  registry_.SetString(kOemKey, "model", "政府专用机");  // value names ignore case
  EXPECT_TRUE(IsGovernmentEdition());
  StandinWindowsConfig failing;
  failing.fail_product_type = true;
  UseWindows(failing);
  EXPECT_EQ(GetEditionIndex(), EditionIndex::Government);
}

// Edition names are English by default and Simplified Chinese after the UI language is switched.
// Passing true forces English regardless of language, and Unknown is always empty.
TEST_F(DeviceIdentityTest, EditionNamesFollowLanguageUnlessEnglishForced) {
  EXPECT_EQ(GetEditionName(EditionIndex::Starter, false), "Starter");
  EXPECT_EQ(GetEditionName(EditionIndex::Professional, false), "Professional");
  EXPECT_EQ(GetEditionName(EditionIndex::Government, false), "Government");
  EXPECT_EQ(GetEditionName(EditionIndex::Unknown, false), "");

  SetUiLanguage(kLangChineseSimplified);
  EXPECT_EQ(GetEditionName(EditionIndex::Starter, false), "简易版");
  EXPECT_EQ(GetEditionName(EditionIndex::Education, false), "教育版");
  EXPECT_EQ(GetEditionName(EditionIndex::Government, false), "政府版");
  EXPECT_EQ(GetEditionName(EditionIndex::Professional, true), "Professional");
  EXPECT_EQ(GetEditionName(EditionIndex::Unknown, false), "");
}

// --- MatchOsList ------------------------------------------------------------------------------

struct ListCase {
  const char* list;
  bool matches;
};

// The default stand-in: Windows 10 build 19045, Professional, on this 64-bit client.
TEST_F(DeviceIdentityTest, MatchOsListOnWindows10Professional) {
  const ListCase cases[] = {
      {R"([{"version":"win10","edition":"","arch":""}])", true},
      {R"([{"version":"WIN10"}])", true},
      {R"([{"version":"win11","edition":"","arch":""}])", false},
      {R"([{"version":"","edition":"Professional","arch":""}])", true},
      {R"([{"edition":"professional"}])", true},
      {R"([{"edition":"Enterprise"}])", false},
      {R"([{"arch":"x64"}])", true},
      {R"([{"arch":"x86"}])", false},
      {R"([{"version":"win10","edition":"Professional","arch":"x86"}])", false},
      {R"([{"version":"win7","arch":"x64"},{"version":"win10","edition":"Enterprise"}])", false},
      {R"([{"version":"win7","arch":"x64"},{"version":"win10","edition":"Enterprise"},)"
       R"({"version":"win10","edition":"Professional","arch":"x64"}])",
       true},
      // The object list without its brackets, as some answers carry it.
      {R"({"version":"win11","arch":"x64"},{"version":"win10","arch":"x64"})", true},
      {R"({"version":"win11","arch":"x64"},{"version":"win8","arch":"x64"})", false},
      // Only an entry can allow a system: white space or the "]" after the last entry cannot.
      {"[{\"version\":\"win11\"}]\n", false},
      // A list with no entry restricts nothing.
      {"[]", true},
  };
  // short_name and edition are checked after every case, including the false ones, so they are
  // filled whether or not the list matches.
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list);
    std::string short_name, edition;
    EXPECT_EQ(MatchOsList(c.list, short_name, edition), c.matches);
    EXPECT_EQ(short_name, "win10");
    EXPECT_EQ(edition, "Professional");
  }
}

// An empty list matches and leaves both outputs exactly as they were.
TEST_F(DeviceIdentityTest, MatchOsListEmptyListMatchesWithoutTouchingOutputs) {
  std::string short_name = "before", edition = "before";
  EXPECT_TRUE(MatchOsList("", short_name, edition));
  EXPECT_EQ(short_name, "before");
  EXPECT_EQ(edition, "before");
}

// On win7, an entry with only an edition matches. An entry that also requires win10 does not.
TEST_F(DeviceIdentityTest, MatchOsListEditionOnlyIgnoresVersion) {
  StandinWindowsConfig win7;
  win7.major = 6;
  win7.minor = 1;
  win7.build = 7601;
  UseWindows(win7);
  std::string short_name, edition;
  EXPECT_TRUE(MatchOsList(R"([{"edition":"Professional"}])", short_name, edition));
  EXPECT_EQ(short_name, "win7");
  EXPECT_FALSE(
      MatchOsList(R"([{"version":"win10","edition":"Professional"}])", short_name, edition));
}

// The list is compared with the English edition name, while the reported edition follows the UI
// language. So "Professional" matches and reports the Chinese name, and the Chinese name in the
// list fails.
TEST_F(DeviceIdentityTest, MatchOsListComparesEnglishEditionButReportsDisplayName) {
  SetUiLanguage(kLangChineseSimplified);
  std::string short_name, edition;
  EXPECT_TRUE(MatchOsList(R"([{"edition":"Professional"}])", short_name, edition));
  EXPECT_EQ(edition, "专业版");
  EXPECT_FALSE(MatchOsList(R"([{"edition":"专业版"}])", short_name, edition));
}

// An unrecognised version and product type leave both names empty. Any entry naming a version or
// edition then fails, and only an entry limited to architecture can match.
TEST_F(DeviceIdentityTest, MatchOsListUnknownSystemMatchesOnlyOpenEntries) {
  StandinWindowsConfig odd;
  odd.major = 5;
  odd.product_type = 0x1234;
  UseWindows(odd);
  std::string short_name = "x", edition = "x";
  EXPECT_FALSE(MatchOsList(R"([{"version":"win10"},{"edition":"Home"}])", short_name, edition));
  EXPECT_EQ(short_name, "");
  EXPECT_EQ(edition, "");
  EXPECT_TRUE(MatchOsList(R"([{"version":"","edition":"","arch":"x64"}])", short_name, edition));
}

// --- Serial ------------------------------------------------------------------------------------

TEST_F(DeviceIdentityTest, SerialIsMadeFromRandomSourceAndStoredEnciphered) {
  // The test's random source supplies the bytes 00 to 0F, rendered in order as upper-case hex. The
  // second call reads the stored value, so the random source is used only once.
  const std::string serial = GetDeviceSerial();
  EXPECT_EQ(serial, "000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(random_.calls, 1);

  const std::string stored = GetSettingPlainString("Serial");
  // 96 hex digits are 48 bytes: the 32-character serial plus a 16-byte padding block. The plain
  // serial must not appear anywhere in the stored text.
  EXPECT_EQ(stored.size(), 96u);  // 32 characters + padding block, as hex
  EXPECT_EQ(stored.find(serial), std::string::npos);
  EXPECT_EQ(DecipherSettingText(stored), serial);

  EXPECT_EQ(GetDeviceSerial(), serial);
  EXPECT_EQ(random_.calls, 1);
}

// Stored values of 3, 33 and 0 characters are all replaced by a fresh serial, which is written
// back. A 32-character value is returned as it is, without another draw from the random source.
TEST_F(DeviceIdentityTest, StoredSerialOfWrongLengthIsReplaced) {
  for (const std::string bad : {"ABC", "000102030405060708090A0B0C0D0E0F0", ""}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(SetSettingString("Serial", bad));
    const std::string serial = GetDeviceSerial();
    EXPECT_TRUE(IsSerialText(serial)) << serial;
    EXPECT_NE(serial, bad);
    EXPECT_EQ(GetSettingString("Serial"), serial);
  }
  // A serial of the right length is kept as it is.
  ASSERT_TRUE(SetSettingString("Serial", "FEDCBA9876543210FEDCBA9876543210"));
  const int calls = random_.calls;
  EXPECT_EQ(GetDeviceSerial(), "FEDCBA9876543210FEDCBA9876543210");
  EXPECT_EQ(random_.calls, calls);
}

// When the random source fails, a serial of the valid form is still produced and stored, and the
// failure is logged.
TEST_F(DeviceIdentityTest, SerialFallsBackWhenRandomSourceFails) {
  random_.fail = true;
  const std::string serial = GetDeviceSerial();
  EXPECT_TRUE(IsSerialText(serial)) << serial;
  EXPECT_EQ(GetSettingString("Serial"), serial);
  EXPECT_NE(foundation_.LogText().find("Random source failed"), std::string::npos);
}

// An unreadable settings store must neither change the "sn" between the requests of one run
// nor replace the stored serial for good.
TEST_F(DeviceIdentityTest, UnreadableSettingsKeepOneSerialAndTheStoredOne) {
  ASSERT_TRUE(SetSettingString("Serial", "FEDCBA9876543210FEDCBA9876543210"));
  testing::FlakySettingsBackend flaky(*platform::CurrentPlatform().settings);
  platform::Platform p;
  p.settings = &flaky;
  ScopedPlatform scope(p);

  // While the Serial value cannot be read, the first call makes a serial held for the run, and
  // later calls return that same one.
  flaky.FailReads({"Serial"});
  const std::string first = GetDeviceSerial();
  EXPECT_TRUE(IsSerialText(first)) << first;
  EXPECT_EQ(GetDeviceSerial(), first);
  EXPECT_EQ(GetDeviceSerial(), first);
  // Now the cipher key, not the value, cannot be read (something else is in its file's place).
  flaky.Recover();
  // Replacing the key file with a directory makes the cipher key unreadable. ForgetSettingsKeys
  // drops any cached keys so the next read actually reaches the file.
  const std::string key_file = foundation_.dir().path() + "/config/" + kKeyFileName;
  ASSERT_EQ(rename(key_file.c_str(), (key_file + ".away").c_str()), 0);
  ASSERT_EQ(mkdir(key_file.c_str(), 0700), 0);
  ForgetSettingsKeys();
  EXPECT_EQ(GetDeviceSerial(), first);
  // The run keeps its first serial, and no second draw happens.
  EXPECT_EQ(random_.calls, 1);

  ASSERT_EQ(rmdir(key_file.c_str()), 0);
  ASSERT_EQ(rename((key_file + ".away").c_str(), key_file.c_str()), 0);
  // Once the key file is back, the originally stored serial is read again, which shows it was
  // never overwritten.
  EXPECT_EQ(GetDeviceSerial(), "FEDCBA9876543210FEDCBA9876543210");
}

// The latch releases all eight threads together. They must all receive one serial, the stored
// value must equal it, and the random source must be drawn only once.
TEST_F(DeviceIdentityTest, ConcurrentFirstCallsAgreeOnOneSerial) {
  constexpr int kThreads = 8;
  std::vector<std::string> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, &start, i] {
      start.arrive_and_wait();
      seen[i] = GetDeviceSerial();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(GetSettingString("Serial"), seen[0]);
  EXPECT_EQ(random_.calls, 1);
}

// --- Device ID ---------------------------------------------------------------------------------

TEST_F(DeviceIdentityTest, DeviceUuidFallbackOrder) {
  struct Case {
    const char* product_uuid;
    const char* machine_id;
    const char* expected;  // nullptr: the serial
  };
  const Case cases[] = {
      {"4c4c4544-0042-3510-8052-b4c04f564433", "11111111-2222-3333-4444-555555555555",
       "4C4C4544-0042-3510-8052-B4C04F564433"},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "11111111-2222-3333-4444-555555555555",
       "11111111-2222-3333-4444-555555555555"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "11111111-2222-3333-4444-555555555555",
       "11111111-2222-3333-4444-555555555555"},
      {"", "11111111-2222-3333-4444-555555555555", "11111111-2222-3333-4444-555555555555"},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "", nullptr},
      {"  ", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product_uuid) + " / " + c.machine_id);
    facts_.firmware["product_uuid"] = c.product_uuid;
    facts_.machine_id = c.machine_id;
    // The serial is stable within the test, so reading it first gives the value GetDeviceUuid is
    // expected to fall back to.
    const std::string expected = c.expected ? c.expected : GetDeviceSerial();
    EXPECT_EQ(GetDeviceUuid(), expected);
    EXPECT_NE(foundation_.LogText().find("Device Id: " + expected), std::string::npos);
  }
}

// The UUID text is upper-cased, and quote and backslash are escaped so it can be placed in JSON.
TEST_F(DeviceIdentityTest, DeviceUuidIsSafeInJson) {
  facts_.firmware["product_uuid"] = "ab\"c\\d";
  EXPECT_EQ(GetDeviceUuid(), "AB\\\"C\\\\D");
}

// --- Addresses ---------------------------------------------------------------------------------

TEST_F(DeviceIdentityTest, LocalIPv4ListSkipsLoopbackAndFormatsPrefixes) {
  // Arguments are address, prefix length, interface index and an optional name. Loopback is
  // skipped and addresses keep the order they were added. A /32 prefix is left off, while /0 is
  // written.
  facts_.AddAddress("127.0.0.1", 8, 1, "lo");
  facts_.AddAddress("192.168.1.20", 24, 2);
  facts_.AddAddress("10.8.0.2", 32, 5, "tun0");
  facts_.AddAddress("172.16.5.4", 12, 3, "wlan0");
  facts_.AddAddress("100.64.0.1", 0, 4);
  EXPECT_EQ(GetLocalIPv4List(), "192.168.1.20/24,10.8.0.2,172.16.5.4/12,100.64.0.1/0");
}

// With no address, or only loopback, the list is empty. Any address error also empties it and is
// logged: ENOMEM with its own message, other codes with the number.
TEST_F(DeviceIdentityTest, LocalIPv4ListEmptyCases) {
  EXPECT_EQ(GetLocalIPv4List(), "");
  facts_.AddAddress("127.0.0.1", 8, 1, "lo");
  EXPECT_EQ(GetLocalIPv4List(), "");

  facts_.AddAddress("192.168.1.20", 24, 2);
  facts_.address_error = 13;
  EXPECT_EQ(GetLocalIPv4List(), "");
  EXPECT_NE(foundation_.LogText().find("Failed to call GetIpAddrTable, error code 13"),
            std::string::npos);
  facts_.address_error = ENOMEM;
  EXPECT_EQ(GetLocalIPv4List(), "");
  EXPECT_NE(foundation_.LogText().find("Failed to allocate memory"), std::string::npos);
}

// When an interface has several addresses, the last one added wins. An unknown index or an address
// error gives empty.
TEST_F(DeviceIdentityTest, InterfaceIPv4TakesLastEntryOfThatInterface) {
  facts_.AddAddress("192.168.1.20", 24, 2);
  facts_.AddAddress("10.8.0.2", 32, 7, "tun0");
  facts_.AddAddress("10.8.0.9", 24, 7, "tun0");
  facts_.AddAddress("172.16.5.4", 12, 3);
  EXPECT_EQ(GetInterfaceIPv4(7), "10.8.0.9");
  EXPECT_EQ(GetInterfaceIPv4(2), "192.168.1.20");
  EXPECT_EQ(GetInterfaceIPv4(9), "");
  facts_.address_error = 1;
  EXPECT_EQ(GetInterfaceIPv4(7), "");
}

// --- BIOS, host, wireless ----------------------------------------------------------------------

TEST_F(DeviceIdentityTest, BiosInfoUsesBoardForPlaceholderAndCleansText) {
  facts_.firmware["product_name"] = "System Product Name";
  facts_.firmware["board_name"] = "PRIME B450M-A";
  facts_.firmware["sys_vendor"] = " ACME \"Systems\"\t";
  BiosInfo info = GetBiosInfo();
  EXPECT_EQ(info.product, "PRIME B450M-A");
  EXPECT_EQ(info.manufacturer, "ACME \\\"Systems\\\"");
  const std::string log = foundation_.LogText();
  EXPECT_NE(log.find("Trim invalid characters "), std::string::npos);
  EXPECT_NE(log.find("ACME \\\"Systems\\\""), std::string::npos);

  facts_.firmware["product_name"] = "Latitude 7490/A";
  info = GetBiosInfo();
  // A slash in the product name is escaped as well.
  EXPECT_EQ(info.product, "Latitude 7490\\/A");

  // With no firmware values, both fields are empty and the failed manufacturer query is logged.
  facts_.firmware.clear();
  info = GetBiosInfo();
  EXPECT_EQ(info.product, "");
  EXPECT_EQ(info.manufacturer, "");
  EXPECT_NE(foundation_.LogText().find("Failed to query SystemManufacturer"), std::string::npos);
}

// The host name is JSON-escaped and cut to 256 characters, not bytes. 300 "é" characters of two
// bytes each are cut to 512 bytes.
TEST_F(DeviceIdentityTest, HostNameIsEscapedAndLimited) {
  facts_.host_name = "build\"box";
  EXPECT_EQ(GetHostName(), "build\\\"box");

  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "é";
  facts_.host_name = long_name;
  EXPECT_EQ(GetHostName(), long_name.substr(0, 256 * 2));  // 256 characters of two bytes
}

// Wireless presence follows the facts. An interface table error reports false and logs the code.
TEST_F(DeviceIdentityTest, WirelessPresenceAndFailure) {
  EXPECT_FALSE(HasWirelessInterface());
  facts_.wireless = true;
  EXPECT_TRUE(HasWirelessInterface());
  facts_.wireless_error = 5;
  EXPECT_FALSE(HasWirelessInterface());
  EXPECT_NE(foundation_.LogText().find("GetIfTable failed with error:5"), std::string::npos);
}

// --- Version and registry ----------------------------------------------------------------------

TEST_F(DeviceIdentityTest, ClientVersionDropsLastComponent) {
  // The result must be a prefix of VELTRANO_VERSION with one fewer dot. For example, four dotted
  // parts become three.
  std::string version = "unknown";
  ASSERT_TRUE(ClientVersion(version));
  const std::string full = VELTRANO_VERSION;
  EXPECT_EQ(full, version + full.substr(version.size()));
  EXPECT_EQ(std::count(full.begin(), full.end(), '.'), 3);
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);
}

// The key path is matched without regard to case. A missing value logs RegQueryValueEx with code
// 2, and a missing key logs RegOpenKeyEx with code 2; both return nullopt.
TEST_F(DeviceIdentityTest, ReadRegistryDwordReportsTheFailingStep) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\PolicyAgent";
  registry_.SetDword(key, "AssumeUDPEncapsulationContextOnSendRule", 2);
  EXPECT_EQ(ReadRegistryDword("system\\currentcontrolset\\services\\policyagent",
                              "AssumeUDPEncapsulationContextOnSendRule"),
            std::optional<uint32_t>(2));

  EXPECT_EQ(ReadRegistryDword(key, "Missing"), std::nullopt);
  EXPECT_NE(foundation_.LogText().find("RegQueryValueEx " + key + ", error code 2"),
            std::string::npos);
  EXPECT_EQ(ReadRegistryDword("SYSTEM\\Nowhere", "Value"), std::nullopt);
  EXPECT_NE(foundation_.LogText().find("RegOpenKeyEx SYSTEM\\Nowhere, error code 2"),
            std::string::npos);
}

}  // namespace
}  // namespace veltrano
