// The installer on Linux. A program (an ELF file or a "#!" script, told by its first bytes) is
// run directly from the open file that was verified (/proc/self/fd, as fexecve does): an
// argument vector, never a shell, detached like a restart of the client itself (own session,
// standard input from /dev/null, none of our other descriptors). Its owner execute bit is set
// first, since a download arrives without one. A Debian package is installed by the system's
// package tool once the user agrees to the administrator's prompt: "pkexec apt-get install -y
// --allow-downgrades FILE.deb" (VELTRANO_PACKAGE_TOOL names another program in pkexec's place).
// Any other file goes to the desktop's opener: "xdg-open FILE", or the program named by
// VELTRANO_OPENER, with the path as its only argument. Neither gets the arguments.
#pragma once

#include <chrono>

#include "platform/InstallerStarter.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace veltrano::platform {

inline constexpr char kOpenerVariable[] = "VELTRANO_OPENER";
inline constexpr char kPackageToolVariable[] = "VELTRANO_PACKAGE_TOOL";

class LinuxInstallerStarter : public InstallerStarter {
 public:
  // How long Start waits for the opener to report a failure. An opener still running then has
  // handed the file on and is reaped in the background.
  static constexpr std::chrono::milliseconds kOpenerReportLimit{2000};

  // EINVAL for a path that is not absolute; the open's errno (ELOOP for a symbolic link);
  // EACCES for anything but a regular file; the spawn's errno; ENOEXEC when the opener ended
  // with a failure status.
  int32_t Start(const std::string& path, const std::vector<std::string>& arguments) override;
  int32_t StartOpen(int fd, const std::string& path,
                    const std::vector<std::string>& arguments) override;

  // True for an ELF file or a "#!" script.
  static bool LooksExecutable(const std::string& first_bytes);
  // True for a Debian package (an ar archive whose first member is "debian-binary").
  static bool LooksLikeDebianPackage(const std::string& first_bytes);
  // VELTRANO_PACKAGE_TOOL when set and not empty, else "pkexec".
  static std::string PackageToolProgram();
  // VELTRANO_OPENER when set and not empty, else "xdg-open".
  static std::string OpenerProgram();

 private:
  PosixProcessLauncher launcher_;
};

}  // namespace veltrano::platform
