// The bundle's own report files: opened for appending, created owner-only, never through a link.
#pragma once

#include <string>
#include <vector>

namespace veltrano {

class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // 0, or the errno value of the failure.
  int Open(const std::string& path);
  // Whether Open made the file.
  bool created() const { return created_; }
  // 0, or the errno value of the failure.
  int Write(const std::string& bytes);
  void Close();

 private:
  int fd_ = -1;
  bool created_ = false;
};

// Opens, appends `bytes`, closes. 0 or errno; `created` tells whether the file was new.
int AppendToReportFile(const std::string& path, const std::string& bytes, bool* created);

// Replaces every occurrence of each secret, as UTF-8 and as UTF-16LE text, with "***" in the
// same encoding, in place (values shorter than 4 bytes are left alone: they would match by
// chance). Returns how many were replaced.
size_t MaskSecretsInFile(const std::string& path, const std::vector<std::string>& secrets);

// Whether `path` names a regular file (links followed).
bool IsRegularFile(const std::string& path);

}  // namespace veltrano
