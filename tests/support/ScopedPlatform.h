// Installs platform facilities for one test and puts the previous ones back afterwards.
#pragma once

#include <memory>

#include "FakeSecretStore.h"
#include "TempDir.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxDataDirectory.h"
#include "platform/linux/SqliteSettingsBackend.h"

namespace veltrano::testing {

class ScopedPlatform {
 public:
  explicit ScopedPlatform(const platform::Platform& replacement)
      : saved_(platform::InstallPlatform(replacement)) {}
  ~ScopedPlatform() { platform::RestorePlatform(saved_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  platform::Platform saved_;
};

// A private world for one test: a temporary data directory and settings database (real SQLite),
// the log initialised there, no Secret Service (the settings key lives in a key file beside the
// database). Other facilities can be added with `platform()` before Install().
class IsolatedFoundation {
 public:
  IsolatedFoundation();
  ~IsolatedFoundation();

  const TempDir& dir() const { return dir_; }
  std::string data_directory() const { return dir_.path() + "/data"; }
  std::string settings_path() const { return dir_.path() + "/config/settings.db"; }
  // The log file's text, decoded, without its header.
  std::string LogText() const;

 private:
  TempDir dir_;
  platform::LinuxDataDirectory data_directory_;
  platform::SqliteSettingsBackend settings_;
  FakeSecretStore no_secret_service_{false};  // the settings key goes to a key file
  std::unique_ptr<ScopedPlatform> scope_;
};

}  // namespace veltrano::testing
