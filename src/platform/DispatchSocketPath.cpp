#include "platform/DispatchSocketPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace veltrano::platform {

bool IsPrivateFolder(const std::string& folder) {
  struct stat info;
  if (folder.empty() || lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::string SocketFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

DispatchSocketLocation DispatchSocket() {
  const char* chosen = std::getenv(kDispatchSocketVariable);
  if (chosen && *chosen) return {chosen, true};
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && IsPrivateFolder(runtime))
    folder = runtime;
  else
    folder = "/tmp/ZORVIK-" + std::to_string(geteuid());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return {folder + "/" + kDispatchSocketName, false};
}

}  // namespace veltrano::platform
