/*
 * Works out the private data folder: either the folder given or the XDG data home plus
 * kDataFolderName. It creates the folder with mode 0700, and narrows an existing folder to 0700
 * only if the folder is a real directory owned by the effective user.
 */
#include "platform/linux/LinuxDataDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace veltrano::platform {

namespace {

std::string HomeFolder() {
  // $HOME comes first, then the password database entry. With neither, the result is empty.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string XdgHome(const char* variable, const char* fallback_under_home) {
  // The variable counts only when it is absolute. Otherwise, with HOME=/home/a, the result is
  // /home/a/.local/share.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  std::string home = HomeFolder();
  return home.empty() ? std::string() : home + fallback_under_home;
}

}  // namespace

bool MakePrivateDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Each prefix that ends before a '/' is created, and then the whole path. For "/a/b" that is
  // "/a" and then "/a/b". Starting at 1 skips the root itself.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LinuxDataDirectory::LinuxDataDirectory(std::string folder) : folder_(std::move(folder)) {}

std::string LinuxDataDirectory::UserDataHome() { return XdgHome("XDG_DATA_HOME", "/.local/share"); }

std::string LinuxDataDirectory::UserConfigHome() { return XdgHome("XDG_CONFIG_HOME", "/.config"); }

std::string LinuxDataDirectory::Ensure() {
  std::string folder = folder_;
  if (folder.empty()) {
    std::string base = UserDataHome();
    if (base.empty()) return {};
    folder = base + "/" + kDataFolderName;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  MakePrivateDirectories(folder);
  // Only a real folder of ours; a link or another user's folder is left as it is.
  struct stat st {};
  // The mode changes only when group or other bits are set. lstat keeps a symbolic link from
  // counting as the folder.
  if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0)
    chmod(folder.c_str(), 0700);
  return folder;
}

}  // namespace veltrano::platform
