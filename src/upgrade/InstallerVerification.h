// "Verify installer": the installer file against the MD5 "checksum" the orchestrator sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace veltrano {

// What identifies the file that was verified, so that a start can tell it is still that file.
struct InstallerIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  bool operator==(const InstallerIdentity&) const = default;
};

// False when `expected` is empty (an offer without a checksum is never trusted), when the file
// is missing, is not a regular file (a symbolic link is refused), cannot be read ("Failed to
// open file" is logged), changes while it is read, or its MD5 as 32 lower-case hex digits
// differs from `expected` character by character (numbered debug message 376). `identity`, when
// given, receives the verified file's identity. `path` empty: the installer path.
bool VerifyInstaller(const std::string& expected, const std::string& path = {},
                     InstallerIdentity* identity = nullptr);

// The same for a file already open as `fd` (a regular file, read from its start), so that what
// was hashed is what is started from that descriptor.
bool VerifyOpenInstaller(const std::string& expected, int fd);

// The identity of the file at `path` as it is now (not following a symbolic link); false when
// there is no such regular file.
bool CurrentInstallerIdentity(const std::string& path, InstallerIdentity* identity);

}  // namespace veltrano
