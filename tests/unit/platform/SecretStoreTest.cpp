// The Secret Service for real: gnome-keyring in a private session bus (dbus-run-session),
// unlocked with a test password, and this program run again inside it. The settings key goes
// there, not to a file, and comes back in a later start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "foundation/SettingsKey.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/LibsecretSecretStore.h"

namespace veltrano::platform {
namespace {

constexpr char kInsideVariable[] = "VELTRANO_TEST_INSIDE_KEYRING";

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// The keyring daemon registers on the bus a moment after it started.
SecretStore::LookupResult LookupWhenReady(LibsecretSecretStore& store,
                                          const SecretStore::Attributes& attributes,
                                          std::string* secret, std::string* error) {
  SecretStore::LookupResult result = SecretStore::LookupResult::kUnavailable;
  for (int i = 0; i < 100; ++i) {
    result = store.Lookup(attributes, secret, error);
    if (result != SecretStore::LookupResult::kUnavailable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return result;
}

// Runs only inside the session the test below makes.
TEST(SecretServiceInside, KeepsTheSettingsKey) {
  if (!std::getenv(kInsideVariable)) GTEST_SKIP() << "started only inside the keyring session";
  LibsecretSecretStore store;
  const SecretStore::Attributes probe = {{"application", "veltrano"}, {"purpose", "probe"}};
  std::string secret, error;
  ASSERT_EQ(LookupWhenReady(store, probe, &secret, &error), SecretStore::LookupResult::kNotFound)
      << error;
  ASSERT_TRUE(store.Store(probe, "probe", "value-1", &error)) << error;
  ASSERT_TRUE(store.Store(probe, "probe", "value-2", &error)) << error;  // replaced
  ASSERT_EQ(store.Lookup(probe, &secret, &error), SecretStore::LookupResult::kFound) << error;
  EXPECT_EQ(secret, "value-2");

  testing::IsolatedFoundation world;
  testing::ScopedPlatform keyring(Platform{.secret_store = &store});
  ForgetSettingsKeys();
  ASSERT_TRUE(SetSettingString("AuthToken", "token-in-keyring"));
  EXPECT_EQ(UserSettingsKeySource(), "Secret Service");
  const std::string folder = world.settings_path().substr(0, world.settings_path().rfind('/'));
  EXPECT_NE(access((folder + "/" + kKeyFileName).c_str(), F_OK), 0) << "no key on disk";
  const std::string key = SettingsCipherKeyHex();
  ForgetSettingsKeys();  // a later start
  EXPECT_EQ(GetSettingString("AuthToken"), "token-in-keyring");
  EXPECT_EQ(SettingsCipherKeyHex(), key);
}

TEST(SecretStoreTest, GnomeKeyringInAPrivateSessionKeepsTheSettingsKey) {
  if (!Executable("/usr/bin/dbus-run-session"))
    GTEST_SKIP() << "dbus-run-session (package dbus-daemon) is missing";
  if (!Executable("/usr/bin/gnome-keyring-daemon"))
    GTEST_SKIP() << "gnome-keyring-daemon (package gnome-keyring) is missing";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  testing::TempDir home;
  // The daemon runs in the foreground inside the session and is ended (and reaped) with it.
  const std::string script =
      "printf test-password | gnome-keyring-daemon --foreground --unlock --components=secrets "
      ">/dev/null 2>&1 & keyring=$!; \"$0\" --gtest_filter=SecretServiceInside.*; status=$?; "
      "kill $keyring; wait $keyring; exit $status";
  const pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv(kInsideVariable, "1", 1);
    // GLib's type registry lives until the process ends; the leak checker would count it.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl("/usr/bin/dbus-run-session", "dbus-run-session", "--", "/bin/sh", "-c", script.c_str(),
          self, nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the keyring session failed (see above)";
}

// Without a session bus nothing is asked (and no bus is started): the keeper is unavailable.
TEST(SecretStoreTest, NoSessionBusMeansUnavailable) {
  testing::TempDir empty;
  const char* saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string bus = saved_bus ? saved_bus : "";
  const std::string runtime = saved_runtime ? saved_runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
  LibsecretSecretStore store;
  std::string secret, error;
  EXPECT_EQ(store.Lookup({{"application", "veltrano"}}, &secret, &error),
            SecretStore::LookupResult::kUnavailable);
  EXPECT_EQ(error, "no session bus");
  EXPECT_FALSE(store.Store({{"application", "veltrano"}}, "x", "y", &error));
  if (saved_bus) setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (saved_runtime)
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace veltrano::platform
