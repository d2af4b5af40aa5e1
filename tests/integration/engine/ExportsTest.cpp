// Drives the built libveltrano.so through its seven exports, as a host program does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include "build_paths.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ClientSim.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "foundation/HttpClient.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano {
namespace {

using testing::ReadFileBytes;
using testing::SimProcess;
using testing::TempDir;

struct Exports {
  int32_t (*Init)(const char16_t*, const char16_t*) = nullptr;
  void (*Exit)() = nullptr;
  uint32_t (*ValidateUser)(const char16_t*, const char16_t*, const char16_t*, char16_t*,
                           uint64_t) = nullptr;
  uint32_t (*Connect)(char16_t*, uint64_t) = nullptr;
  uint32_t (*Disconnect)(char16_t*, uint64_t) = nullptr;
  int32_t (*GetConnectionStep)() = nullptr;
  int32_t (*CheckStatus)(int64_t*, int64_t*) = nullptr;
};

// The library keeps its state for the life of the process, so it is loaded once, after its
// settings and data folders were pointed at a private place.
class ExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (home_) return;  // every suite of this file shares the one loaded library
    home_ = new TempDir();
    setenv("XDG_CONFIG_HOME", (home_->path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() + "/data").c_str(), 1);
    // No dispatch process listens here, whatever runs on this machine.
    setenv("VELTRANO_DISPATCH_SOCKET", (home_->path() + "/no-dispatch.sock").c_str(), 1);
    handle_ = dlopen(VELTRANO_BINARY_DIR "/libveltrano.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    auto find = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle_, name));
    };
    find(api_.Init, "Init");
    find(api_.Exit, "Exit");
    find(api_.ValidateUser, "ValidateUser");
    find(api_.Connect, "Connect");
    find(api_.Disconnect, "Disconnect");
    find(api_.GetConnectionStep, "GetConnectionStep");
    find(api_.CheckStatus, "CheckStatus");
  }

  void SetUp() override {
    ASSERT_NE(handle_, nullptr) << dlerror();
    log_path_ = home_->path() + "/host.log";
    std::u16string log = Utf8ToUtf16(log_path_);
    ASSERT_EQ(api_.Init(log.c_str(), u"en"), 1);
  }
  void TearDown() override {
    if (handle_) api_.Exit();
  }

  static std::string Text(const std::vector<char16_t>& buffer) {
    return Utf16ToUtf8(std::u16string(buffer.data()));
  }

  std::string HostLog() const {
    std::string bytes = ReadFileBytes(log_path_);
    return bytes.size() > 6 ? Utf16LeBytesToUtf8(bytes.substr(6)) : std::string();
  }

  static inline TempDir* home_ = nullptr;  // kept to the end of the process, like the library
  static inline void* handle_ = nullptr;
  static inline Exports api_;
  std::string log_path_;
};

TEST_F(ExportsTest, AllSevenAreExportedByName) {
  EXPECT_TRUE(api_.Init && api_.Exit && api_.ValidateUser && api_.Connect && api_.Disconnect &&
              api_.GetConnectionStep && api_.CheckStatus);
}

// The engine's internals stay inside the library, so they cannot clash with a host's own
// symbols or be bound to another copy of them.
TEST_F(ExportsTest, InternalsAreNotExported) {
  for (const char* name :
       {"_ZN8veltrano6EngineEv",
        "_ZN8veltrano7ConnectEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
        "_ZN8veltrano16GetSettingStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_"})
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

TEST_F(ExportsTest, InitWritesTheHostsLogAndIsIdempotent) {
  EXPECT_EQ(api_.Init(nullptr, nullptr), 1);
  std::vector<char16_t> buffer(64);
  api_.Connect(buffer.data(), buffer.size());
  std::string bytes = ReadFileBytes(log_path_);
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE\0\0\x0A\0", 6));
  EXPECT_NE(HostLog().find("[INFO] Start connecting"), std::string::npos);
  EXPECT_NE(HostLog().find("[INFO] Connect end"), std::string::npos);
}

TEST_F(ExportsTest, ValidateUserRefusesBadArgumentsWithTheirTexts) {
  struct Case {
    const char16_t *customer, *user, *password;
    const char* message;
  } cases[] = {
      {u"", u"alice", u"Alice#2024", "2015 Invalid customer ID"},
      {nullptr, u"alice", u"Alice#2024", "2015 Invalid customer ID"},
      {u"acme", u"", u"Alice#2024", "2016 Invalid username"},
      {u"acme", u"abcdefghijabcdefghijabcdefghijX", u"Alice#2024", "2016 Invalid username"},
      {u"acme", u"alice", u"12345", "2017 Invalid password"},
      {u"acme", u"alice", u"12345678901234567", "2017 Invalid password"},
      {u"acme", u"alice", nullptr, "2017 Invalid password"},
  };
  for (const auto& c : cases) {
    std::vector<char16_t> buffer(64, u'#');
    EXPECT_EQ(api_.ValidateUser(c.customer, c.user, c.password, buffer.data(), buffer.size()), 87u);
    EXPECT_EQ(Text(buffer), c.message);
  }
  EXPECT_EQ(api_.ValidateUser(u"acme", u"alice", u"Alice#2024", nullptr, 64), 87u);
}

TEST_F(ExportsTest, BuffersAreZeroFilledAndNeverOverrun) {
  constexpr char16_t kUntouched = 0xAAAA;
  // Capacity 1: only the terminating zero.
  std::vector<char16_t> buffer(40, kUntouched);
  EXPECT_EQ(api_.ValidateUser(u"", u"alice", u"Alice#2024", buffer.data(), 1), 87u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(buffer[1], kUntouched);

  // Capacity 5: four characters and the zero.
  buffer.assign(40, kUntouched);
  EXPECT_EQ(api_.ValidateUser(u"", u"alice", u"Alice#2024", buffer.data(), 5), 87u);
  EXPECT_EQ(std::u16string(buffer.data(), 5), std::u16string(u"2015\0", 5));
  EXPECT_EQ(buffer[5], kUntouched);

  // The whole capacity is cleared, not just the end of the text.
  buffer.assign(40, kUntouched);
  EXPECT_EQ(api_.Disconnect(buffer.data(), 30), 0u);
  EXPECT_EQ(Text(buffer), "Already disconnected");
  for (size_t i = 20; i < 30; ++i) EXPECT_EQ(buffer[i], u'\0') << i;
  EXPECT_EQ(buffer[30], kUntouched);

  // Capacity 0 leaves the buffer alone.
  buffer.assign(40, kUntouched);
  EXPECT_EQ(api_.Disconnect(buffer.data(), 0), 0u);
  EXPECT_EQ(buffer[0], kUntouched);

  EXPECT_EQ(api_.Connect(nullptr, 10), 87u);
  EXPECT_EQ(api_.Disconnect(nullptr, 10), 87u);
}

TEST_F(ExportsTest, IdleEngineAnswersAsAHostExpects) {
  std::vector<char16_t> buffer(128, u'#');
  EXPECT_EQ(api_.Connect(buffer.data(), buffer.size()), 24558u);
  EXPECT_EQ(Text(buffer), "2011 The token is invalid, please login again");
  EXPECT_EQ(api_.GetConnectionStep(), 0);
  int64_t sent = -1, received = -1;
  EXPECT_EQ(api_.CheckStatus(&sent, &received), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(api_.Disconnect(buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(Text(buffer), "Already disconnected");

  api_.Exit();
  EXPECT_EQ(api_.Connect(buffer.data(), buffer.size()), 21u);
  EXPECT_EQ(Text(buffer), "The engine is not initialised; call Init first");
  api_.Exit();  // twice is harmless
}

class ExportsSimTest : public ExportsTest {
 protected:
  void TearDown() override {
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    ExportsTest::TearDown();
  }

  // Starts the simulator with the default scenario changed by `edit`, and points discovery at
  // it. The test writes the library's settings database through its own copy of the store.
  void StartSim(const std::function<void(nlohmann::json&)>& edit = {}) {
    ASSERT_TRUE(testing::StartSimForClient(sim_, scratch_.File("scenario.json"), edit));
  }

  bool SimSignsIn() {
    CHttpClient client;
    std::string answer;
    uint32_t status = 0;
    client.PostRequest(sim_.HttpUrl("/api/mobile/v2/auth"), "{}", answer, status, "", "", true);
    return status != 404;
  }

  TempDir scratch_;
  SimProcess sim_;
};

TEST_F(ExportsSimTest, ValidateUserSignsInAndLeavesTheTokenForConnect) {
  StartSim();
  if (!SimSignsIn()) GTEST_SKIP() << "zorvik-sim has no password sign-in yet";
  std::vector<char16_t> buffer(256, u'#');
  uint32_t result =
      api_.ValidateUser(u"acme", u"alice", u"Alice#2024", buffer.data(), buffer.size());
  ASSERT_EQ(result, 0u) << Text(buffer) << "\n" << HostLog();
  EXPECT_EQ(Text(buffer), "");
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  EXPECT_EQ(GetSettingString("Password"), "**********");  // as long as the password, never it
  EXPECT_EQ(GetSettingString("Username"), "alice");
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  EXPECT_NE(GetSettingString("AuthUrl").find("/api/mobile/v2/auth"), std::string::npos);
  EXPECT_EQ(HostLog().find("Alice#2024"), std::string::npos);

  // With the token Connect runs the real connect sequence: the profile arrives, and the datapath
  // cannot start because no dispatch process runs for this host.
  EXPECT_EQ(api_.Connect(buffer.data(), buffer.size()), 24548u) << HostLog();
  EXPECT_EQ(Text(buffer), "2019 Can not start datapath");
  EXPECT_EQ(api_.GetConnectionStep(), 0);
  EXPECT_NE(HostLog().find("[INFO] Datapath mode. User: alice"), std::string::npos);

  // A wrong password fails and forgets the session.
  result = api_.ValidateUser(u"acme", u"alice", u"Wrong#2024", buffer.data(), buffer.size());
  EXPECT_NE(result, 0u);
  EXPECT_FALSE(Text(buffer).empty());
  EXPECT_EQ(GetSettingString("AuthToken"), "");
  EXPECT_EQ(GetSettingString("Password"), "");
}

// Sign-ins that need a second step a host cannot take end with a clear failure, never with 0.
TEST_F(ExportsSimTest, SignInsThatNeedAWindowFailPlainly) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    uint32_t result;
    const char* message;
  } cases[] = {
      {"one-time code",
       [](nlohmann::json& s) {
         s["tenants"][0]["users"][0]["signIn"] = {{"outcome", "otp"}};
       },
       10002, "2040 A one-time code is required; sign in with veltrano-cli login"},
      {"browser only",
       [](nlohmann::json& s) {
         s["authConfig"] = {
             {"10086",
              {{"supportedOrdinaryAuthentication", false}, {"sso", nlohmann::json::object()}}}};
       },
       24548, "2041 This tenant signs in through the browser; use veltrano-cli login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (sim_.running()) sim_.Stop();
    StartSim(c.edit);
    if (!SimSignsIn()) GTEST_SKIP() << "zorvik-sim has no password sign-in yet";
    SetSettingString("AuthToken", "earlier-token");
    std::vector<char16_t> buffer(256, u'#');
    EXPECT_EQ(api_.ValidateUser(u"acme", u"alice", u"Alice#2024", buffer.data(), buffer.size()),
              c.result)
        << HostLog();
    EXPECT_EQ(Text(buffer), c.message);
    EXPECT_EQ(GetSettingString("AuthToken"), "");
    EXPECT_EQ(GetSettingString("Password"), "");
  }
}

}  // namespace
}  // namespace veltrano
