// Starting the installer of an accepted upgrade: the sign-in dialog's timer 1002, the end of a
// session for an upgrade (reason 2) and veltrano-cli upgrade all come here. The file is verified
// once more right before it starts, and must still be the file that was verified when the
// platform starts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano {

// Win32 numbers of the failures that are not the platform's.
inline constexpr int32_t kInstallerMissing = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr int32_t kInstallerNotVerified = 13;  // ERROR_INVALID_DATA
inline constexpr int32_t kInstallerNoStarter = 50;    // ERROR_NOT_SUPPORTED

// Verifies the installer at `path` (empty: the installer path) against `checksum` and starts it
// through the platform's installer starter with `arguments`. 0 when it started. Otherwise
// kInstallerMissing, kInstallerNotVerified (also for an empty checksum or a file that changed
// after it was verified), kInstallerNoStarter, or the starter's failure as a Win32 number
// (what text 1424 shows).
int32_t StartInstaller(const std::string& checksum, const std::vector<std::string>& arguments = {},
                       const std::string& path = {});

// Installs the engine's installer starter: the end of a session with reason 2 starts the
// installer through StartInstaller, verified against the latest upgrade offer of this process
// (none: nothing is started). The programs call it once at start-up.
void UseVerifiedInstallerStarter();

}  // namespace veltrano
