// The bundle's zip archive (libzip, deflate at level 6). Entries are named "diagnosis/<file>"
// ("/" separates the folder, as zip readers expect). libzip reads the files when the archive is
// written, at Close(); a file handed over with `remove_after` is deleted only once the archive
// holding it has been written completely, never before.
#pragma once

#include <string>
#include <vector>

struct zip;

namespace veltrano {

class BundleArchive {
 public:
  static constexpr int kCompressionLevel = 6;
  static constexpr char kEntryFolder[] = "diagnosis/";

  BundleArchive() = default;
  ~BundleArchive();  // an archive not closed is discarded
  BundleArchive(const BundleArchive&) = delete;
  BundleArchive& operator=(const BundleArchive&) = delete;

  // Creates (replaces) the archive at `path`. False, logged, when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const { return archive_ != nullptr; }

  // Adds `file` as the entry kEntryFolder + `name`. False, logged, when it cannot be added.
  bool Add(const std::string& file, const std::string& name, bool remove_after);

  // Writes the archive. True when it was written; the files marked `remove_after` are deleted
  // then. On failure they stay and no archive is left behind.
  bool Close();

  // Entry names added so far, in order.
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  zip* archive_ = nullptr;
  std::string path_;
  std::vector<std::string> entries_;
  std::vector<std::string> remove_after_;
};

}  // namespace veltrano
