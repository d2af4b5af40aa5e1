// Where the program keeps its files: log, phonebook, filter file, bundles, downloads.
#pragma once

#include <string>

namespace veltrano::platform {

class DataDirectory {
 public:
  virtual ~DataDirectory() = default;
  // The folder, without a trailing separator; created (owner-only) when missing.
  // Creation failures are not reported: later opens fail and callers degrade.
  virtual std::string Ensure() = 0;
  // Path separator of the platform, used to join names onto the folder.
  virtual char Separator() const { return '/'; }
};

}  // namespace veltrano::platform
