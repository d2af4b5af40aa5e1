/*
 * Builds a private foundation for one test. It uses a temporary data directory, a real SQLite
 * settings database under it, and a secret store that reports no service. All three are installed
 * as the platform for the object's lifetime, and the log is restarted inside that world. The
 * destructor shuts the log down before putting the earlier platform back.
 */
#include "ScopedPlatform.h"

#include "foundation/Logging.h"
#include "foundation/SettingsKey.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano::testing {

IsolatedFoundation::IsolatedFoundation()
    : data_directory_(dir_.path() + "/data"), settings_(dir_.path() + "/config/settings.db") {
  platform::Platform p;
  p.data_directory = &data_directory_;
  p.settings = &settings_;
  p.secret_store = &no_secret_service_;
  scope_ = std::make_unique<ScopedPlatform>(p);
  ResetLogForTesting();
  // This runs after the new platform is installed, so no settings key cached by an earlier test's
  // database carries over into this one.
  ForgetSettingsKeys();  // keys kept by an earlier test
  InitLog("en");
}

IsolatedFoundation::~IsolatedFoundation() {
  // The log is reset while this platform is still installed, before `scope_` restores the previous
  // one.
  ResetLogForTesting();
  scope_.reset();
}

std::string IsolatedFoundation::LogText() const {
  std::string bytes = ReadFileBytes(LogFilePath());
  // The first six bytes are the header. A file of six bytes or fewer, or one that is missing,
  // gives an empty string.
  return bytes.size() > 6 ? Utf16LeBytesToUtf8(bytes.substr(6)) : std::string();
}

}  // namespace veltrano::testing
