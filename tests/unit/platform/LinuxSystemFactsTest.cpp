/*
 * Tests LinuxSystemFacts in two settings. FakeTreeTest builds a fake root tree in a temp folder
 * and constructs the facts object on that root, so firmware fields, machine id and wireless
 * markers are read from files the test writes. The real-machine tests check the IPv4 table, the
 * local address list drawn from it through an installed Platform, and the host name against the
 * system's own answers.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "FakeSystemFacts.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "foundation/DeviceIdentity.h"
#include "platform/linux/LinuxSystemFacts.h"

namespace veltrano::platform {
namespace {

using testing::PackIPv4;
using testing::TempDir;
using testing::WriteFileBytes;
namespace fs = std::filesystem;

class FakeTreeTest : public ::testing::Test {
 protected:
  // Writes a file at a path relative to the fake root, creating its parent folders first.
  void Put(const std::string& relative, const std::string& content) {
    fs::path path = fs::path(root_.path()) / relative;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path.string(), content);
  }
  void MakeDir(const std::string& relative) {
    fs::create_directories(fs::path(root_.path()) / relative);
  }

  TempDir root_;
  // It is declared after root_, so it is constructed from the root's path only once the folder
  // exists.
  LinuxSystemFacts facts_{root_.path()};
};

TEST_F(FakeTreeTest, FirmwareFieldsAreTrimmedAndNamesAreChecked) {
  Put("sys/class/dmi/id/product_name", "  Latitude 7490\n");
  Put("sys/class/dmi/id/sys_vendor", "Dell Inc.\n");
  // The length-taking constructor keeps the NUL bytes, which a plain literal would cut off.
  // Trimming must remove them like whitespace.
  Put("sys/class/dmi/id/board_name", std::string("0KP0FT\0\0\0", 9));
  Put("etc/secret", "do not read\n");

  EXPECT_EQ(facts_.FirmwareField("product_name"), "Latitude 7490");
  EXPECT_EQ(facts_.FirmwareField("sys_vendor"), "Dell Inc.");
  EXPECT_EQ(facts_.FirmwareField("board_name"), "0KP0FT");
  EXPECT_EQ(facts_.FirmwareField("product_uuid"), "");  // absent (or root-only)
  // The name becomes part of a path: anything but [a-z_] is refused.
  EXPECT_EQ(facts_.FirmwareField("../../../../etc/secret"), "");
  EXPECT_EQ(facts_.FirmwareField("Product_Name"), "");
  EXPECT_EQ(facts_.FirmwareField(""), "");
}

TEST_F(FakeTreeTest, UnreadableFirmwareFieldIsEmpty) {
  Put("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f564433\n");
  fs::permissions(fs::path(root_.path()) / "sys/class/dmi/id/product_uuid", fs::perms::none);
  // The file exists but cannot be read, which must look the same as an absent field.
  if (getuid() == 0) GTEST_SKIP() << "root reads files without permission";
  EXPECT_EQ(facts_.FirmwareField("product_uuid"), "");
}

TEST_F(FakeTreeTest, MachineIdBecomesUpperCaseUuid) {
  EXPECT_EQ(facts_.MachineId(), "");
  Put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  // The 32 hex digits are grouped 8-4-4-4-12 and upper-cased.
  EXPECT_EQ(facts_.MachineId(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  // Rejected cases: 31 digits, a non-hex 'g', a word, and an empty line.
  for (const char* bad : {"0123456789abcdef0123456789abcde\n", "0123456789abcdef0123456789abcdeg\n",
                          "uninitialized\n", "\n"}) {
    SCOPED_TRACE(bad);
    Put("etc/machine-id", bad);
    EXPECT_EQ(facts_.MachineId(), "");
  }
}

TEST_F(FakeTreeTest, WirelessMarkers) {
  uint32_t error = 0;
  // With no sys/class/net the answer is unknown rather than false, and an error number is set.
  EXPECT_EQ(facts_.HasWirelessInterface(&error), std::nullopt);  // no /sys/class/net at all
  EXPECT_NE(error, 0u);

  MakeDir("sys/class/net/lo");
  MakeDir("sys/class/net/eth0/statistics");
  // Interface folders without a wireless marker give false, and the earlier error is reset to 0.
  EXPECT_EQ(facts_.HasWirelessInterface(&error), std::optional<bool>(false));
  EXPECT_EQ(error, 0u);

  MakeDir("sys/class/net/wlp2s0/wireless");
  EXPECT_EQ(facts_.HasWirelessInterface(), std::optional<bool>(true));

  fs::remove_all(fs::path(root_.path()) / "sys/class/net/wlp2s0");
  // A phy80211 entry marks an interface as wireless as well, and a plain file of that name is
  // enough.
  Put("sys/class/net/wlan1/phy80211", "");
  EXPECT_EQ(facts_.HasWirelessInterface(), std::optional<bool>(true));
}

// --- The real machine ---------------------------------------------------------------------------

TEST(LinuxSystemFactsRealTest, AddressTableHoldsLoopbackInTableOrder) {
  LinuxSystemFacts facts;
  // It starts nonzero to show that success writes 0.
  uint32_t error = 99;
  auto table = facts.Ipv4Addresses(&error);
  ASSERT_TRUE(table.has_value()) << "getifaddrs failed: " << error;
  EXPECT_EQ(error, 0u);
  auto loopback = std::find_if(table->begin(), table->end(), [](const Ipv4Entry& e) {
    return e.address == PackIPv4("127.0.0.1");
  });
  if (loopback == table->end()) GTEST_SKIP() << "no loopback address in this namespace";
  EXPECT_EQ(loopback->mask, PackIPv4("255.0.0.0"));
  EXPECT_EQ(loopback->interface_index, if_nametoindex(loopback->interface_name.c_str()));
  EXPECT_NE(loopback->interface_index, 0u);
}

TEST(LinuxSystemFactsRealTest, LocalListLeavesLoopbackOut) {
  testing::IsolatedFoundation foundation;
  LinuxSystemFacts facts;
  // The Platform points at this facts object for the lifetime of scope, so GetLocalIPv4List reads
  // the same table.
  Platform p;
  p.system_facts = &facts;
  testing::ScopedPlatform scope(p);

  auto table = facts.Ipv4Addresses();
  ASSERT_TRUE(table.has_value());
  size_t others = std::count_if(table->begin(), table->end(), [](const Ipv4Entry& e) {
    return e.address != PackIPv4("127.0.0.1");
  });
  const std::string list = GetLocalIPv4List();
  EXPECT_EQ(list.find("127.0.0.1"), std::string::npos);
  // A list of n entries has n-1 commas, and an empty list counts as 0. It must hold every address
  // except 127.0.0.1.
  const size_t listed = list.empty() ? 0 : std::count(list.begin(), list.end(), ',') + 1;
  EXPECT_EQ(listed, others) << list;
}

TEST(LinuxSystemFactsRealTest, HostNameIsTheKernelNodeName) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(LinuxSystemFacts().HostName(), names.nodename);
}

}  // namespace
}  // namespace veltrano::platform
