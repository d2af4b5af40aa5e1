#include "upgrade/InstallerStart.h"

#include "engine/EndSession.h"
#include "foundation/HttpErrors.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "upgrade/InstallerVerification.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano {

int32_t StartInstaller(const std::string& checksum, const std::vector<std::string>& arguments,
                       const std::string& path_in) {
  const std::string path = path_in.empty() ? InstallerPath() : path_in;
  InstallerIdentity verified;
  if (!CurrentInstallerIdentity(path, &verified)) {
    WriteLogF(kLogError, "No installer at %s", {path});
    return kInstallerMissing;
  }
  if (!VerifyInstaller(checksum, path, &verified)) {
    WriteLogF(kLogError, "The installer failed verification and is not started: %s", {path});
    return kInstallerNotVerified;
  }
  platform::InstallerStarter* starter = platform::CurrentPlatform().installer_starter;
  if (!starter) {
    WriteLogF(kLogError, "No installer starter for %s", {path});
    return kInstallerNoStarter;
  }
  // The last look before the start: still the very file that was hashed.
  InstallerIdentity now;
  if (!CurrentInstallerIdentity(path, &now) || now != verified) {
    WriteLogF(kLogError, "The installer changed after verification and is not started: %s", {path});
    return kInstallerNotVerified;
  }
  WriteLogF(kLogInfo, "Start installer %s", {path});
  const int32_t error = starter->Start(path, arguments);
  if (error == 0) return 0;
  const int32_t code = static_cast<int32_t>(SystemErrorFromErrno(error));
  WriteLogF(kLogError, "Failed to start the installer %s, error %d (errno %d)",
            {path, code, error});
  return code;
}

void UseVerifiedInstallerStarter() {
  SetInstallerStarter([](const std::string& path) -> int32_t {
    const std::optional<UpgradeInfo> offer = LatestUpgradeInfo();
    if (!offer) {
      WriteLogF(kLogError, "No upgrade offer to verify the installer against: %s", {path});
      return kInstallerNotVerified;
    }
    return StartInstaller(offer->checksum, {}, path);
  });
}

}  // namespace veltrano
