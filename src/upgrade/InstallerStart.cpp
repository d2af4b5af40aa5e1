/*
 * Starts the installer only from the very file it verified. StartInstaller opens the file once and
 * hashes that descriptor, then gives the same descriptor to the platform's installer starter.
 * UseVerifiedInstallerStarter registers a starter that takes the checksum of the latest upgrade
 * offer and calls StartInstaller with it.
 */
#include "upgrade/InstallerStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
  // One open file is hashed and started: a file put in its place after the check never runs.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    WriteLogF(kLogError, "No installer at %s", {path});
    // Only a missing file is reported as kInstallerMissing; every other open failure, the refused
    // symbolic link included, is reported as not verified.
    return error == ENOENT ? kInstallerMissing : kInstallerNotVerified;
  }
  // The descriptor is closed on every return, after the starter has used it.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  if (!VerifyOpenInstaller(checksum, fd)) {
    WriteLogF(kLogError, "The installer failed verification and is not started: %s", {path});
    return kInstallerNotVerified;
  }
  platform::InstallerStarter* starter = platform::CurrentPlatform().installer_starter;
  if (!starter) {
    WriteLogF(kLogError, "No installer starter for %s", {path});
    return kInstallerNoStarter;
  }
  WriteLogF(kLogInfo, "Start installer %s", {path});
  const int32_t error = starter->StartOpen(fd, path, arguments);
  if (error == 0) return 0;
  // The starter's errno is turned into the Win32-style number the callers show.
  const int32_t code = static_cast<int32_t>(SystemErrorFromErrno(error));
  WriteLogF(kLogError, "Failed to start the installer %s, error %d (errno %d)",
            {path, code, error});
  return code;
}

void UseVerifiedInstallerStarter() {
  SetInstallerStarter([](const std::string& path) -> int32_t {
    const std::optional<UpgradeInfo> offer = LatestUpgradeInfo();
    // Without an offer there is no checksum to verify against, so nothing is started.
    if (!offer) {
      WriteLogF(kLogError, "No upgrade offer to verify the installer against: %s", {path});
      return kInstallerNotVerified;
    }
    return StartInstaller(offer->checksum, {}, path);
  });
}

}  // namespace veltrano
