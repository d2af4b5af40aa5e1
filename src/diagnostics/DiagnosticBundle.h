// Where a diagnosis run keeps its files: the bundle root (the per-user data directory, 0700),
// one time-stamped bundle directory per run with its zip archive, and the folders in which the
// maker's other components leave their logs, captures and crash dumps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano {

struct DiagnosticBundle {
  std::string root;          // the data directory
  std::string directory;     // root + "/diagnosis_%Y%m%d_%H%M%S"
  std::string archive_name;  // "windows_" + serial (10 characters) + "_%Y%m%d_%H%M%S.zip"

  std::string File(const std::string& name) const { return directory + "/" + name; }
  std::string ArchivePath() const { return File(archive_name); }
};

// The bundle directory for `now` (seconds since 1970, local time in the names), created
// owner-only when missing; empty members when the root cannot be made.
DiagnosticBundle CreateBundle(int64_t now, const std::string& serial);

// "windows_" + the first 10 characters of the serial (any character but letters, digits, "-"
// and "." becomes "_", so a serial never reaches outside the folder) + the time + ".zip".
std::string BundleArchiveName(const std::string& serial, int64_t now);

// Every "diagnosis_*" directory of the root other than `keep` loses its files and is removed.
// Sub-directories are not descended into (such a directory stays); links are never followed.
void RemoveOldBundles(const std::string& root, const std::string& keep);

// One bundle directory with its files; true when it is gone.
bool RemoveBundleDirectory(const std::string& directory);

// The program's own folder: the maker's components and their logs live there, and the device
// report's script ("diagnosis.sh").
std::string InstallDirectory();
// Tests point the install folder elsewhere; empty: the program's folder again.
void SetInstallDirectoryForTesting(const std::string& folder);

// A component file (a path relative to a component folder, e.g. "norda/log/0/lan0.pcap"): the
// regular file in the install folder, else in the data directory; empty when neither exists.
std::string FindComponentFile(const std::string& relative);

// The folders searched for component files, in order (those that exist).
std::vector<std::string> ComponentFolders();

// Regular files directly in `folder` whose names start with `prefix` and end with `suffix`
// (compared without case, as the system's file patterns are), sorted by name.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& prefix,
                                       const std::string& suffix);

// Copies `source` to `target` (replaced, owner-only, never through a link). 0 or errno.
int CopyRegularFile(const std::string& source, const std::string& target);

}  // namespace veltrano
