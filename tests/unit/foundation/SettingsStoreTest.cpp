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
#include "foundation/SettingsKey.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "platform/linux/SqliteSettingsBackend.h"

namespace veltrano {
namespace {

using testing::IsolatedFoundation;

// Independent AES-128-ECB with zero padding, to pin the stored format.
std::string ReferenceHex(std::string plain, const std::string& key_hex) {
  unsigned char key[16];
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

// What anyone with a copy of the settings file and the program's build could do.
std::string DecipherWithBuiltInKey(const std::string& hex) {
  unsigned char key[16];
  const std::string key_hex = VELTRANO_DEFAULT_SETTINGS_KEY;
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<unsigned char>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
  std::string data;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string out(data.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out.substr(0, out.find('\0'));
}

std::string KeyFile(const IsolatedFoundation& world) {
  return world.settings_path().substr(0, world.settings_path().rfind('/')) + "/" + kKeyFileName;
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
    EXPECT_EQ(stored, ReferenceHex(c.value, SettingsCipherKeyHex())) << c.value;
    EXPECT_EQ(GetSettingString("Username", "default"), c.value);
  }
}

// The key is this user's own: random, made once, kept beside the settings with owner-only
// access. A copy of the settings file with the build's key reads nothing.
TEST(SettingsStore, TheKeyIsTheUsersOwnAndACopyOfTheSettingsRevealsNothing) {
  IsolatedFoundation world;
  ASSERT_TRUE(SetSettingString("AuthToken", "token-of-alice"));
  const std::string stored = GetSettingPlainString("AuthToken");
  EXPECT_NE(DecipherWithBuiltInKey(stored), "token-of-alice");
  EXPECT_NE(SettingsCipherKeyHex(), VELTRANO_DEFAULT_SETTINGS_KEY);
  EXPECT_EQ(UserSettingsKeySource(), "key file");

  struct stat st {};
  ASSERT_EQ(stat(KeyFile(world).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string line = testing::ReadFileBytes(KeyFile(world));
  EXPECT_EQ(line, SettingsCipherKeyHex() + "\n");

  // Another process of the user reads it with the same key, and makes no second one.
  const pid_t child = fork();
  if (child == 0) {
    ForgetSettingsKeys();
    _exit(GetSettingString("AuthToken") == "token-of-alice" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::ReadFileBytes(KeyFile(world)), line);

  // Another store (another user, or a copy elsewhere) gets a key of its own.
  IsolatedFoundation other;
  EXPECT_NE(SettingsCipherKeyHex(), line.substr(0, 32));
  ASSERT_TRUE(platform::CurrentPlatform().settings->WriteString("AuthToken", stored) == 0);
  EXPECT_NE(GetSettingString("AuthToken"), "token-of-alice");
}

TEST(SettingsStore, TheSecretServiceKeepsTheKeyWhenItAnswers) {
  IsolatedFoundation world;
  testing::FakeSecretStore keeper;
  testing::ScopedPlatform scope(platform::Platform{.secret_store = &keeper});
  ForgetSettingsKeys();
  ASSERT_TRUE(SetSettingString("OtpRecover", "recovery-code"));
  EXPECT_EQ(UserSettingsKeySource(), "Secret Service");
  EXPECT_EQ(keeper.Count(), 1u);
  EXPECT_NE(access(KeyFile(world).c_str(), F_OK), 0) << "no key on disk";
  EXPECT_NE(DecipherWithBuiltInKey(GetSettingPlainString("OtpRecover")), "recovery-code");

  ForgetSettingsKeys();
  EXPECT_EQ(GetSettingString("OtpRecover"), "recovery-code");  // a later start

  // While the service does not answer, the values cannot be read, and no second key is made
  // that would lose them for good.
  keeper.SetAvailable(false);
  ForgetSettingsKeys();
  uint32_t error = 0;
  EXPECT_EQ(GetSettingString("OtpRecover", "d", &error), "d");
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(SetSettingString("OtpRecover", "other", &error));
  EXPECT_NE(access(KeyFile(world).c_str(), F_OK), 0);
  keeper.SetAvailable(true);
  EXPECT_EQ(GetSettingString("OtpRecover"), "recovery-code");
}

// Values written with the shared key (the build's, or an installation's "SettingsCipherKey")
// are still read, and go over to the user's key when written, at the latest at the next start.
TEST(SettingsStore, ValuesOfTheSharedKeyAreReadAndEncipheredAgain) {
  IsolatedFoundation world;
  const std::string own = "00112233445566778899AABBCCDDEEFF";
  SetSettingPlainString("Username", ReferenceHex("alice", VELTRANO_DEFAULT_SETTINGS_KEY));
  SetSettingPlainString("AuthToken", ReferenceHex("token-1", VELTRANO_DEFAULT_SETTINGS_KEY));
  EXPECT_EQ(GetSettingString("Username"), "alice");
  ASSERT_TRUE(SetSettingString("Username", "alice"));  // the first write
  EXPECT_EQ(GetSettingPlainString("Username"), ReferenceHex("alice", SettingsCipherKeyHex()));
  EXPECT_EQ(GetSettingString("Username"), "alice");

  // An installation's own shared key; one that is not hex stands for the build's (logged).
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", own));
  SetSettingPlainString("CustomerId", ReferenceHex("10086", own));
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", "ZZ112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(GetSettingString("AuthToken"), "token-1");
  EXPECT_NE(world.LogText().find("Setting SettingsCipherKey is not 32 hexadecimal digits"),
            std::string::npos);
  const auto* info = FindSettingKey("SettingsCipherKey");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->text_default, VELTRANO_DEFAULT_SETTINGS_KEY);

  // The start's migration writes what is left with the user's key.
  ASSERT_TRUE(SetSettingPlainString("SettingsCipherKey", own));
  EXPECT_EQ(ReencipherSharedKeySettings(), 1);  // "CustomerId"; "AuthToken" is the build's
  RemoveSetting("SettingsCipherKey");
  EXPECT_EQ(ReencipherSharedKeySettings(), 1);  // now "AuthToken"
  for (const char* key : {"Username", "AuthToken", "CustomerId"})
    EXPECT_EQ(GetSettingPlainString(key),
              ReferenceHex(GetSettingString(key), SettingsCipherKeyHex()))
        << key;
  EXPECT_EQ(GetSettingString("AuthToken"), "token-1");
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  EXPECT_EQ(ReencipherSharedKeySettings(), 0);
}

// A key that could not be read is not kept: once it can be read again, it is used. Meanwhile
// enciphered values read as absent and are not written with a stand-in key.
TEST(SettingsStore, UnreadableKeyIsNotKeptAndNothingIsWrittenWithoutIt) {
  IsolatedFoundation world;
  ASSERT_TRUE(SetSettingString("Username", "alice"));
  const std::string stored = GetSettingPlainString("Username");
  const std::string key_file = KeyFile(world);
  ASSERT_EQ(rename(key_file.c_str(), (key_file + ".away").c_str()), 0);
  ASSERT_EQ(mkdir(key_file.c_str(), 0700), 0);  // in the way, and not a key
  ForgetSettingsKeys();

  uint32_t error = 0;
  EXPECT_EQ(GetSettingString("Username", "d", &error), "d");
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(SetSettingString("Username", "bob", &error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(GetSettingPlainString("Username"), stored);  // not overwritten
  EXPECT_NE(world.LogText().find("Cannot use the settings key file"), std::string::npos);

  ASSERT_EQ(rmdir(key_file.c_str()), 0);
  ASSERT_EQ(rename((key_file + ".away").c_str(), key_file.c_str()), 0);
  EXPECT_EQ(GetSettingString("Username", "d", &error), "alice");
  EXPECT_EQ(error, 0u);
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
