// $XDG_DATA_HOME/ZORVIK (or ~/.local/share/ZORVIK), owner-only: made with mode 0700, and an
// existing folder of ours with wider permissions (an older install, a careless copy) is narrowed.
#pragma once

#include <string>

#include "platform/DataDirectory.h"

namespace veltrano::platform {

// The folder's name under the user's data folder.
inline constexpr char kDataFolderName[] = "ZORVIK";

class LinuxDataDirectory : public DataDirectory {
 public:
  // An explicit folder (tests); empty = the user's data folder.
  explicit LinuxDataDirectory(std::string folder = {});
  std::string Ensure() override;

  // The user's base folders, following the XDG rules ($XDG_*_HOME, else under $HOME or the
  // password database's home). Empty when no home can be found.
  static std::string UserDataHome();
  static std::string UserConfigHome();

 private:
  std::string folder_;
};

// Creates `path` and missing parents with mode 0700 (existing folders keep their mode).
bool MakePrivateDirectories(const std::string& path);

}  // namespace veltrano::platform
