/*
 * Checks an installer against an expected MD5 in two ways. One works by path: it hashes the file
 * and compares a stat identity taken before and after the hashing, so a file rewritten or replaced
 * during the read is rejected. The other works on an open descriptor, so what was hashed is what
 * the caller goes on to use. Both reject an empty expected checksum before touching the file.
 * CurrentInstallerIdentity uses lstat, so a symbolic link never counts as a regular file.
 */
#include "upgrade/InstallerVerification.h"

#include <sys/stat.h>

#include "engine/EndSession.h"
#include "foundation/Hashing.h"
#include "foundation/Logging.h"

namespace veltrano {

namespace {

constexpr uint32_t kMsgChecksumMismatch = 376;

// Example: 2 seconds and 5 nanoseconds give 2000000005.
int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool CurrentInstallerIdentity(const std::string& path, InstallerIdentity* identity) {
  struct stat st {};
  // lstat describes a symbolic link itself rather than its target, so S_ISREG is false for it.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->size = st.st_size;
  identity->modified_ns = Nanoseconds(st.st_mtim);
  // The change time is part of the identity because writing to the file updates it, even when the
  // modification time is set back afterwards.
  identity->changed_ns = Nanoseconds(st.st_ctim);
  return true;
}

bool VerifyOpenInstaller(const std::string& expected, int fd) {
  if (expected.empty()) {
    WriteDebugLog("The installer has no checksum to verify against");
    return false;
  }
  struct stat st {};
  // fstat describes what the descriptor refers to now, whatever the path has become since it was
  // opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    WriteDebugLog("Failed to open file");
    return false;
  }
  const std::string computed = DescriptorMd5(fd);
  if (computed.empty()) {
    WriteDebugLog("Failed to open file");
    return false;
  }
  if (computed != expected) {
    WriteDebugLogId(kMsgChecksumMismatch, {expected, computed});
    return false;
  }
  return true;
}

bool VerifyInstaller(const std::string& expected, const std::string& path_in,
                     InstallerIdentity* identity) {
  const std::string path = path_in.empty() ? InstallerPath() : path_in;
  if (expected.empty()) {
    WriteDebugLog("The installer has no checksum to verify against");
    return false;
  }
  InstallerIdentity before;
  if (!CurrentInstallerIdentity(path, &before)) {
    WriteDebugLog("Failed to open file");
    return false;
  }
  const std::string computed = FileMd5(path);
  if (computed.empty()) {
    WriteDebugLog("Failed to open file");
    return false;
  }
  // Read while someone rewrote or replaced it: what was hashed is not what is there.
  InstallerIdentity after;
  // A file that vanished after hashing or has a different identity is refused even if its hash
  // would match.
  if (!CurrentInstallerIdentity(path, &after) || after != before) {
    WriteLogF(kLogWarn, "The installer changed while it was verified: %s", {path});
    return false;
  }
  if (computed != expected) {
    WriteDebugLogId(kMsgChecksumMismatch, {expected, computed});
    return false;
  }
  // The identity is filled only on success, and it is the one taken after the hashing.
  if (identity) *identity = after;
  return true;
}

}  // namespace veltrano
