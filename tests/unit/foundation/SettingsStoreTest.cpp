#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FlakySettingsBackend.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "build_config.h"
#include "foundation/SettingsBatch.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "platform/linux/SqliteSettingsBackend.h"

namespace veltrano {
namespace {

using testing::IsolatedFoundation;

// Independent AES-128-ECB of one block with the built-in key, to pin the stored format.
std::string ReferenceHex(std::string plain) {
  unsigned char key[16];
  std::string key_hex = VELTRANO_DEFAULT_SETTINGS_KEY;
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<unsigned char>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
  plain.resize(plain.size() / 16 * 16 + 16, '\0');
  std::string out(plain.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  char buf[3];
  std::string hex;
  for (unsigned char c : out) {
    snprintf(buf, sizeof buf, "%02X", c);
    hex += buf;
  }
  return hex;
}

TEST(SettingsStore, EncipheredFormatIsAesEcbWithZeroPaddingInUpperHex) {
  IsolatedFoundation world;
  struct Case {
    std::string value;
    size_t stored_length;
  } cases[] = {
      {"", 32}, {"abc", 32}, {"0123456789abcdef", 64}, {"帐户名", 32}, {std::string(40, 'x'), 96}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SetSettingString("Username", c.value));
    std::string stored = GetSettingPlainString("Username");
    EXPECT_EQ(stored.size(), c.stored_length) << c.value;
    EXPECT_EQ(stored, ReferenceHex(c.value)) << c.value;
    EXPECT_EQ(GetSettingString("Username", "default"), c.value);
  }
}

TEST(SettingsStore, ReadingRules) {
  IsolatedFoundation world;
  // Never written: the default, not deciphered.
  EXPECT_EQ(GetSettingString("AuthUrl", "fallback"), "fallback");
  // A stored text equal to the default is returned as it is.
  SetSettingPlainString("AuthUrl", "same");
  EXPECT_EQ(GetSettingString("AuthUrl", "same"), "same");
  // 31 characters: rejected with a logged error.
  SetSettingPlainString("AuthUrl", std::string(31, 'A'));
  EXPECT_EQ(GetSettingString("AuthUrl", "dflt"), "dflt");
  EXPECT_NE(world.LogText().find("[ERROR] Invalid enciphered value for setting AuthUrl"),
            std::string::npos);
  // Lower-case digits are read too; non-digits count as 255 and never crash.
  std::string hex = EncipherSettingText("token");
  for (auto& ch : hex) ch = static_cast<char>(tolower(ch));
  SetSettingPlainString("AuthToken", hex);
  EXPECT_EQ(GetSettingString("AuthToken"), "token");
  SetSettingPlainString("AuthToken", std::string(32, 'Z'));
  EXPECT_NO_FATAL_FAILURE(GetSettingString("AuthToken"));
  // 48 characters (multiple of 16, not of 32): only whole blocks are deciphered.
  SetSettingPlainString("AuthToken", EncipherSettingText("abc") + std::string(16, '0'));
  EXPECT_EQ(GetSettingString("AuthToken"), "abc");
}

TEST(SettingsStore, KindsIntegersAndBinaryStrings) {
  IsolatedFoundation world;
  EXPECT_EQ(GetSettingInt("HeartbeatInterval", 10), 10u);
  EXPECT_TRUE(SetSettingInt("HeartbeatInterval", 30));
  EXPECT_EQ(GetSettingInt("HeartbeatInterval", 10), 30u);
  EXPECT_TRUE(SetSettingInt("CpeId", static_cast<uint32_t>(-1)));
  EXPECT_EQ(static_cast<int32_t>(GetSettingInt("CpeId", 0)), -1);
  EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "");
  EXPECT_TRUE(SetSettingBinaryString("CustomerIdStr", "acme客户"));
  EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "acme客户");
  // Stored as UTF-16LE without terminator.
  auto raw = platform::CurrentPlatform().settings->ReadBinary("CustomerIdStr");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 12u);
  // Value names are case-insensitive, like the registry's.
  EXPECT_EQ(GetSettingInt("heartbeatinterval", 0), 30u);
}

TEST(SettingsStore, CipherKeyIsASettingWithTheBuiltInDefault) {
  IsolatedFoundation world;
  EXPECT_EQ(SettingsCipherKeyHex(), VELTRANO_DEFAULT_SETTINGS_KEY);
  SetSettingString("Username", "alice");
  std::string with_default = GetSettingPlainString("Username");
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", "00112233445566778899AABBCCDDEEFF"));
  SetSettingString("Username", "alice");
  EXPECT_NE(GetSettingPlainString("Username"), with_default);
  EXPECT_EQ(GetSettingString("Username"), "alice");
  const auto* info = FindSettingKey("SettingsCipherKey");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->text_default, VELTRANO_DEFAULT_SETTINGS_KEY);
}

// A key that is not hexadecimal is reported and replaced by the built-in one, instead of making
// every enciphered write fail.
TEST(SettingsStore, CipherKeyThatIsNotHexUsesTheBuiltInKey) {
  IsolatedFoundation world;
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", "ZZ112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(SettingsCipherKeyHex(), VELTRANO_DEFAULT_SETTINGS_KEY);
  EXPECT_TRUE(SetSettingString("Username", "alice"));
  EXPECT_EQ(GetSettingPlainString("Username"), ReferenceHex("alice"));
  EXPECT_EQ(GetSettingString("Username"), "alice");
  EXPECT_NE(world.LogText().find("Setting SettingsCipherKey is not 32 hexadecimal digits"),
            std::string::npos);
  RemoveSetting("SettingsCipherKey");
}

// A key that could not be read is not kept: once the store answers again, the real key is used.
// Meanwhile enciphered values read as absent and are not written with a stand-in key.
TEST(SettingsStore, UnreadableCipherKeyIsNotKept) {
  IsolatedFoundation world;
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", key));
  ASSERT_TRUE(SetSettingString("Username", "alice"));
  const std::string stored = GetSettingPlainString("Username");
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", key));  // forgets the key read so far
  testing::FlakySettingsBackend flaky(*platform::CurrentPlatform().settings);
  platform::Platform p;
  p.settings = &flaky;
  testing::ScopedPlatform scope(p);

  flaky.FailReads({"SettingsCipherKey"});
  uint32_t error = 0;
  EXPECT_EQ(GetSettingString("Username", "d", &error), "d");
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(SetSettingString("Username", "bob", &error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(GetSettingPlainString("Username"), stored);  // not overwritten

  flaky.Recover();
  EXPECT_EQ(SettingsCipherKeyHex(), key);
  EXPECT_EQ(GetSettingString("Username", "d", &error), "alice");
  EXPECT_EQ(error, 0u);
  RemoveSetting("SettingsCipherKey");
}

TEST(SettingsStore, MigrationEnciphersPlainValuesOnce) {
  IsolatedFoundation world;
  MigratePlainSettings();  // all five probes empty: nothing happens
  EXPECT_TRUE(platform::CurrentPlatform().settings->List().size() <= 1);

  SetSettingPlainString("Username", "bob");
  SetSettingPlainString("AuthToken", "tok");
  std::string enciphered_serial = EncipherSettingText(std::string(32, 'A'));  // 96 characters
  SetSettingPlainString("Serial", enciphered_serial);
  MigratePlainSettings();
  EXPECT_EQ(GetSettingString("Username"), "bob");
  EXPECT_EQ(GetSettingString("AuthToken"), "tok");
  EXPECT_EQ(GetSettingPlainString("Serial"), enciphered_serial);
  std::string after = GetSettingPlainString("Username");
  MigratePlainSettings();  // already enciphered: left alone
  EXPECT_EQ(GetSettingPlainString("Username"), after);
}

TEST(SettingsStore, DatabaseIsOwnerOnly) {
  IsolatedFoundation world;
  SetSettingInt("AutoStart", 1);
  struct stat st {};
  ASSERT_EQ(stat(world.settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string folder = world.settings_path().substr(0, world.settings_path().rfind('/'));
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SettingsStore, DamagedDatabaseGivesDefaultsAndLoggedErrors) {
  IsolatedFoundation world;
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("settings.db"), std::string(4096, 'x'));
  platform::SqliteSettingsBackend damaged(dir.File("settings.db"));
  platform::Platform p;
  p.settings = &damaged;
  testing::ScopedPlatform scope(p);
  EXPECT_EQ(GetSettingInt("HeartbeatInterval", 10), 10u);
  EXPECT_EQ(GetSettingString("AuthUrl", "d"), "d");
  uint32_t error = 0;
  EXPECT_FALSE(SetSettingString("AuthUrl", "x", &error));
  EXPECT_NE(error, 0u);
  std::string log = world.LogText();
  EXPECT_NE(log.find("Failed to read HeartbeatInterval from the settings store"),
            std::string::npos);
  EXPECT_NE(log.find("Failed to save AuthUrl to registry, error code:"), std::string::npos);
}

TEST(SettingsStore, BatchWritesAllValuesOrNone) {
  IsolatedFoundation world;
  ASSERT_TRUE(SetSettingString("AuthToken", "old-token"));
  SettingsBatch batch;
  batch.SetString("AuthToken", "new-token");
  batch.SetString("Username", "alice");
  batch.SetInt("ShowChangePass", 0);
  batch.SetBinaryString("ThirdUser", "bob");
  batch.SetPlainString("DebugOrchUrl", "https://debug.example");
  ASSERT_TRUE(batch.Commit());
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(GetSettingString("AuthToken"), "new-token");
  EXPECT_EQ(GetSettingString("Username"), "alice");
  EXPECT_EQ(GetSettingInt("ShowChangePass", 1), 0u);
  EXPECT_EQ(GetSettingBinaryString("ThirdUser"), "bob");
  EXPECT_EQ(GetSettingPlainString("DebugOrchUrl"), "https://debug.example");

  // The database refuses one value half-way through: none of the batch is kept.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(world.settings_path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'Refused' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  SettingsBatch failing;
  failing.SetString("AuthToken", "third-token");
  failing.SetString("Refused", "x");
  failing.SetString("Username", "carol");
  uint32_t error = 0;
  EXPECT_FALSE(failing.Commit(&error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(GetSettingString("AuthToken"), "new-token");
  EXPECT_EQ(GetSettingString("Username"), "alice");
  EXPECT_NE(world.LogText().find("Failed to save AuthToken and 2 more values to registry"),
            std::string::npos);
  // The store is usable afterwards (the transaction was rolled back, not left open).
  EXPECT_TRUE(SetSettingString("Username", "dave"));
  platform::SqliteSettingsBackend other(world.settings_path());
  EXPECT_EQ(other.WriteInteger("AutoStart", 1), 0u);
}

TEST(SettingsStore, TwoProcessesWritingAtOnceLoseNothing) {
  testing::TempDir dir;
  const std::string path = dir.File("settings.db");
  constexpr int kWrites = 200;
  auto writer = [&](const char* prefix) {
    platform::SqliteSettingsBackend backend(path);
    for (int i = 0; i < kWrites; ++i)
      if (backend.WriteInteger(std::string(prefix) + std::to_string(i), static_cast<uint32_t>(i)) !=
          0)
        return 1;
    return 0;
  };
  pid_t children[2];
  const char* prefixes[2] = {"first", "second"};
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) _exit(writer(prefixes[c]));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  platform::SqliteSettingsBackend reader(path);
  EXPECT_EQ(reader.List().size(), 2u * kWrites);
  EXPECT_EQ(reader.ReadInteger("second199", nullptr), 199u);
}

}  // namespace
}  // namespace veltrano
