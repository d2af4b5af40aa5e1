#include "platform/linux/AbstractSocketSignInGuard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace veltrano::platform {

AbstractSocketSignInGuard::AbstractSocketSignInGuard(std::string name) : name_(std::move(name)) {}

AbstractSocketSignInGuard::~AbstractSocketSignInGuard() { Release(); }

std::string AbstractSocketSignInGuard::DefaultName() {
  if (const char* forced = std::getenv(kSignInGuardNameVariable); forced && *forced) return forced;
  return kDefaultName;
}

bool AbstractSocketSignInGuard::Take() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return true;
  const std::string name = name_.empty() ? DefaultName() : name_;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Never listened on: nobody can connect or send to it. The leading zero byte of the path puts the
  // name in the abstract namespace.
  if (name.size() + 1 > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);  // EADDRINUSE: another copy holds it; free again once that one ends
    return false;
  }
  fd_ = fd;
  return true;
}

void AbstractSocketSignInGuard::Release() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

bool AbstractSocketSignInGuard::Held() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

}  // namespace veltrano::platform
