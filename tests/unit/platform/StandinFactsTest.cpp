/*
 * Checks the Windows facts and machine registry that StandinWindowsFacts and
 * StandinMachineRegistry answer with. StandinWindowsFacts gives a version and a product type from
 * defaults, from a config, from a "major.minor.build[:server][:product=N]" text, or from an
 * environment variable. StandinMachineRegistry keeps DWORD and string values under key paths that
 * match without regard to case. It is filled by calls, by a pipe-separated text file, or by a file
 * named in an environment variable. Each lookup reports the failing step and a code through
 * RegistryError. The last case drives one registry from four threads at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/standin/StandinMachineRegistry.h"
#include "platform/standin/StandinWindowsFacts.h"

namespace veltrano::platform {
namespace {

using testing::ScopedEnv;

using testing::TempDir;
using testing::WriteFileBytes;

// With no config the facts answer version 10.0.19045, a workstation, and product type 48. Setting
// both fail flags makes each query return nullopt instead.
TEST(StandinWindowsFactsTest, DefaultsAreWindows10Professional) {
  StandinWindowsFacts facts;
  auto version = facts.Version();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 10u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->build, 19045u);
  EXPECT_TRUE(version->workstation);
  EXPECT_EQ(facts.ProductType(*version), std::optional<uint32_t>(48));

  StandinWindowsConfig failing;
  failing.fail_version = true;
  failing.fail_product_type = true;
  StandinWindowsFacts broken(failing);
  EXPECT_EQ(broken.Version(), std::nullopt);
  // ProductType is given the version from the default facts, because broken has none of its own to
  // pass in.
  EXPECT_EQ(broken.ProductType(*version), std::nullopt);
}

// Each good text starts with three dot-separated numbers. An optional ':server' clears workstation
// and ':product=N' sets the product type, in either order. A text without product keeps 48.
TEST(StandinWindowsFactsTest, ParsesVersionSpecifications) {
  struct Case {
    const char* text;
    uint32_t major, minor, build;
    bool workstation;
    uint32_t product;
  };
  const Case good[] = {
      {"10.0.22631", 10, 0, 22631, true, 48},
      {"6.1.7601:server", 6, 1, 7601, false, 48},
      {"10.0.17763:server:product=8", 10, 0, 17763, false, 8},
      {"10.0.19045:product=4", 10, 0, 19045, true, 4},
      {"10.0.19045:product=4:server", 10, 0, 19045, false, 4},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    auto config = StandinWindowsFacts::Parse(c.text);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->major, c.major);
    EXPECT_EQ(config->minor, c.minor);
    EXPECT_EQ(config->build, c.build);
    EXPECT_EQ(config->workstation, c.workstation);
    EXPECT_EQ(config->product_type, c.product);
  }
  // Rejected, in order: too few or too many numbers, a non-digit, an unknown tag, an empty or
  // non-numeric product, a repeated tag, a trailing colon, a sign, a number that does not fit 32
  // bits, and a space before a colon.
  for (const char* bad :
       {"", "10.0", "10.0.x", "1.2.3.4", "10.0.1:desktop", "10.0.1:product=", "10.0.1:product=abc",
        "10.0.1:server:server", "10.0.1:", "-1.0.1", "99999999999.0.1", "10.0.1 :server"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(StandinWindowsFacts::Parse(bad), std::nullopt);
  }
}

// A valid variable replaces the defaults. An unset variable (nullptr) and a text that Parse
// rejects both leave the default config: build 19045, workstation, product 48.
TEST(StandinWindowsFactsTest, EnvironmentChoosesOrFallsBackToDefaults) {
  {
    ScopedEnv env(StandinWindowsFacts::kEnvironmentVariable, "6.3.9600:server:product=7");
    auto version = StandinWindowsFacts::FromEnvironment().Version();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 6u);
    EXPECT_EQ(version->minor, 3u);
    EXPECT_FALSE(version->workstation);
  }
  for (const char* value : {static_cast<const char*>(nullptr), "windows eleven"}) {
    ScopedEnv env(StandinWindowsFacts::kEnvironmentVariable, value);
    StandinWindowsFacts facts = StandinWindowsFacts::FromEnvironment();
    EXPECT_EQ(facts.config().build, 19045u);
    EXPECT_TRUE(facts.config().workstation);
    EXPECT_EQ(facts.config().product_type, 48u);
  }
}

// Keys match without regard to case, with or without a trailing backslash and with or without the
// HKLM or HKEY_LOCAL_MACHINE prefix. Value names also ignore case.
TEST(StandinMachineRegistryTest, LookupsIgnoreCaseAndReportTheStep) {
  StandinMachineRegistry registry;
  registry.SetDword("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters", "ProhibitIpSec", 1);
  registry.SetString("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "EditionSubstring",
                     "政府版");

  // error starts out holding stale contents, so the test can see that a successful read resets
  // code to 0.
  RegistryError error{RegistryStep::Query, 77};
  EXPECT_EQ(registry.ReadDword("system\\currentcontrolset\\services\\rasman\\parameters\\",
                               "prohibitipsec", &error),
            std::optional<uint32_t>(1));
  EXPECT_EQ(error.code, 0u);
  EXPECT_EQ(
      registry.ReadString("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion",
                          "EditionSubstring"),
      std::optional<std::string>("政府版"));

  // A missing key fails at Open and a missing value fails at Query, both with code 2. A value
  // stored as a string, read as a DWORD, fails at Query with kErrorUnsupportedType.
  EXPECT_EQ(registry.ReadDword("SYSTEM\\Missing", "ProhibitIpSec", &error), std::nullopt);
  EXPECT_EQ(error.step, RegistryStep::Open);
  EXPECT_EQ(error.code, 2u);
  EXPECT_EQ(registry.ReadDword("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters", "Missing",
                               &error),
            std::nullopt);
  EXPECT_EQ(error.step, RegistryStep::Query);
  EXPECT_EQ(error.code, 2u);
  EXPECT_EQ(registry.ReadDword("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                               "EditionSubstring", &error),
            std::nullopt);
  EXPECT_EQ(error.step, RegistryStep::Query);
  EXPECT_EQ(error.code, StandinMachineRegistry::kErrorUnsupportedType);

  // A parent of a key is not a key of its own.
  EXPECT_EQ(registry.ReadDword("SYSTEM", "ProhibitIpSec", &error), std::nullopt);
  EXPECT_EQ(error.step, RegistryStep::Open);

  // WriteDword returns 0 on success and creates the whole key path, which can then be read back in
  // lower case.
  EXPECT_EQ(registry.WriteDword("SYSTEM\\New\\Key", "Value", 5), 0u);
  EXPECT_EQ(registry.ReadDword("system\\new\\key", "value"), std::optional<uint32_t>(5));
}

// CRLF and LF endings, '#' comments and blank lines are all accepted. Each value line is
// path|name|type|data, and the split keeps any later '|' inside data.
TEST(StandinMachineRegistryTest, LoadsTextFileAndSkipsBadLines) {
  TempDir dir;
  WriteFileBytes(dir.File("registry.txt"),
                 "# stand-in values\r\n"
                 "\n"
                 "HKLM\\SYSTEM\\CurrentControlSet\\Services\\PolicyAgent|AssumeUDP|dword|2\n"
                 "HKLM\\SYSTEM\\Hex|Flags|DWORD|0x8000001F\r\n"
                 "HKLM\\SOFTWARE\\OEM|Model|sz|A|B 政府\n"
                 "HKLM\\SOFTWARE\\OEM|Empty|sz|\n"
                 "SOFTWARE\\NoHive|Value|dword|1\n"
                 "HKLM\\SYSTEM\\Bad|Value|dword|4294967296\n"
                 "HKLM\\SYSTEM\\Bad|Value|qword|1\n"
                 "HKLM\\SYSTEM\\Bad|Value\n");
  StandinMachineRegistry registry;
  size_t bad = 0;
  std::string problem;
  ASSERT_TRUE(registry.LoadFile(dir.File("registry.txt"), &bad, &problem));
  EXPECT_EQ(bad, 4u);
  EXPECT_NE(problem.find("line 7"), std::string::npos) << problem;

  EXPECT_EQ(registry.ReadDword("SYSTEM\\CurrentControlSet\\Services\\PolicyAgent", "AssumeUDP"),
            std::optional<uint32_t>(2));
  // Type names match without regard to case (DWORD), and DWORD data may be written in hex with 0x.
  EXPECT_EQ(registry.ReadDword("SYSTEM\\Hex", "Flags"), std::optional<uint32_t>(0x8000001Fu));
  EXPECT_EQ(registry.ReadString("SOFTWARE\\OEM", "Model"), std::optional<std::string>("A|B 政府"));
  EXPECT_EQ(registry.ReadString("SOFTWARE\\OEM", "Empty"), std::optional<std::string>(""));
  // None of the rejected lines leaves a value behind, not even the lines for SYSTEM\Bad.
  EXPECT_EQ(registry.ReadDword("SOFTWARE\\NoHive", "Value"), std::nullopt);
  EXPECT_EQ(registry.ReadDword("SYSTEM\\Bad", "Value"), std::nullopt);

  // A file that cannot be opened makes LoadFile return false. The bad and problem outputs may be
  // left out.
  EXPECT_FALSE(registry.LoadFile(dir.File("absent.txt")));

  // LoadFromEnvironment reads the file that the variable names, in the same format as LoadFile.
  ScopedEnv env(StandinMachineRegistry::kEnvironmentVariable, dir.File("registry.txt").c_str());
  StandinMachineRegistry from_env;
  from_env.LoadFromEnvironment();
  EXPECT_EQ(from_env.ReadDword("SYSTEM\\Hex", "Flags"), std::optional<uint32_t>(0x8000001Fu));
}

// Each of four threads writes 500 keys of its own and reads each one back at once, asking for the
// value name in upper case. Afterwards the last key of thread 3 still holds 499.
TEST(StandinMachineRegistryTest, ConcurrentWritersAndReaders) {
  StandinMachineRegistry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (uint32_t i = 0; i < 500; ++i) {
        const std::string key = "SOFTWARE\\Test\\" + std::to_string(t) + "\\" + std::to_string(i);
        registry.SetDword(key, "Value", i);
        EXPECT_EQ(registry.ReadDword(key, "VALUE"), std::optional<uint32_t>(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(registry.ReadDword("SOFTWARE\\Test\\3\\499", "Value"), std::optional<uint32_t>(499));
}

}  // namespace
}  // namespace veltrano::platform
