#include "platform/linux/FlockSignInGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace veltrano::platform {

FlockSignInGuard::FlockSignInGuard(std::string path) : path_(std::move(path)) {}

FlockSignInGuard::~FlockSignInGuard() { Release(); }

std::string FlockSignInGuard::DefaultPath() {
  // Tests run many copies side by side and give each its own guard file.
  if (const char* forced = getenv("VELTRANO_SIGNIN_GUARD_FILE"); forced && *forced) return forced;
  const char* folder = access("/run/lock", W_OK | X_OK) == 0 ? "/run/lock" : "/tmp";
  return std::string(folder) + "/" + kFileName;
}

bool FlockSignInGuard::Take() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return true;
  const std::string path = path_.empty() ? DefaultPath() : path_;
  // Readable by everyone so another user's copy can lock it too; the umask must not narrow that.
  const mode_t old_mask = umask(0);
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  umask(old_mask);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);  // held by another copy: free again once that one ends
    return false;
  }
  fd_ = fd;
  return true;
}

void FlockSignInGuard::Release() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

bool FlockSignInGuard::Held() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

}  // namespace veltrano::platform
