#include "ScopedPlatform.h"

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano::testing {

IsolatedFoundation::IsolatedFoundation()
    : data_directory_(dir_.path() + "/data"), settings_(dir_.path() + "/config/settings.db") {
  platform::Platform p;
  p.data_directory = &data_directory_;
  p.settings = &settings_;
  scope_ = std::make_unique<ScopedPlatform>(p);
  ResetLogForTesting();
  RemoveSetting("SettingsCipherKey");  // also drops the cached key of an earlier test
  InitLog("en");
}

IsolatedFoundation::~IsolatedFoundation() {
  ResetLogForTesting();
  scope_.reset();
}

std::string IsolatedFoundation::LogText() const {
  std::string bytes = ReadFileBytes(LogFilePath());
  return bytes.size() > 6 ? Utf16LeBytesToUtf8(bytes.substr(6)) : std::string();
}

}  // namespace veltrano::testing
