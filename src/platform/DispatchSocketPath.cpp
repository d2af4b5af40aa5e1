/*
 * Picks the dispatch socket path in this order: the environment's choice, then a helper-announced
 * path that SetHelperDispatchSocket accepted, then a per-user runtime folder. Folder checks use
 * lstat, so a symbolic link never passes as the folder.
 */
#include "platform/DispatchSocketPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace veltrano::platform {

bool IsPrivateFolder(const std::string& folder) {
  struct stat info;
  if (folder.empty() || lstat(folder.c_str(), &info) != 0) return false;
  // Every group and other bit must be clear: mode 0700 passes, 0750 fails.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::string SocketFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  // "a.sock" gives ".", "/x.sock" gives "/", and "/run/h/x.sock" gives "/run/h".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

std::mutex g_helper_socket_mutex;
std::string g_helper_socket;

bool RootsOwnFolder(const std::string& folder) {
  struct stat info;
  // The folder must be root's and not writable by group or others (022 clear); read and enter bits
  // may be set.
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & 022) == 0;
}

}  // namespace

void SetHelperDispatchSocket(const std::string& path) {
  std::lock_guard lock(g_helper_socket_mutex);
  // A relative or rejected path clears the stored value rather than keeping an older one.
  g_helper_socket = path.empty() || path[0] != '/' || !RootsOwnFolder(SocketFolder(path))
                        ? std::string()
                        : path;
}

DispatchSocketLocation DispatchSocket() {
  const char* chosen = std::getenv(kDispatchSocketVariable);
  if (chosen && *chosen) return {chosen, true};
  {
    std::lock_guard lock(g_helper_socket_mutex);
    if (!g_helper_socket.empty()) return {g_helper_socket, true};
  }
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && IsPrivateFolder(runtime))
    folder = runtime;
  else
    folder = "/tmp/ZORVIK-" + std::to_string(geteuid());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The /tmp fallback folder is not checked here.
  return {folder + "/" + kDispatchSocketName, false};
}

}  // namespace veltrano::platform
