/*
 * Wraps a raw file descriptor for the bundle's report files. Open first tries to create the file
 * exclusively with owner-only mode, and otherwise appends to an existing regular file; O_NOFOLLOW
 * refuses a symbolic link at the final path component in both attempts. Write loops until all
 * bytes are out. AppendToReportFile builds one-shot appends on these two, and MaskSecretsInFile
 * rewrites a finished file with its secrets hidden.
 */
#include "diagnostics/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "foundation/TextEncoding.h"

namespace veltrano {

ReportFile::~ReportFile() { Close(); }

int ReportFile::Open(const std::string& path) {
  Close();
  created_ = false;
  // O_EXCL makes created_ exact: it is true only when this call made the file, which decides
  // whether a header such as the byte-order mark is written.
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ >= 0) {
    created_ = true;
    return 0;
  }
  if (errno != EEXIST) return errno;
  // The file already exists, so it is reopened without O_CREAT; anything but a regular file, such
  // as a FIFO or a device, is closed and refused.
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return errno;
  struct stat info;
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    Close();
    return EINVAL;
  }
  return 0;
}

int ReportFile::Write(const std::string& bytes) {
  if (fd_ < 0) return EBADF;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    // A write interrupted before any byte is retried, and a short write continues from the bytes
    // already done.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

void ReportFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int AppendToReportFile(const std::string& path, const std::string& bytes, bool* created) {
  ReportFile file;
  if (int error = file.Open(path)) return error;
  if (created) *created = file.created();
  return file.Write(bytes);
}

size_t MaskSecretsInFile(const std::string& path, const std::vector<std::string>& secrets) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be read counts as nothing to mask.
    if (!in) return 0;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t replaced = 0;
  auto mask = [&](const std::string& secret, const std::string& masked) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + masked.size())) {
      text.replace(at, secret.size(), masked);
      ++replaced;
    }
  };
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;
    mask(secret, "***");
    // The reports and the log written as UTF-16LE.
    mask(Utf8ToUtf16LeBytes(secret), Utf8ToUtf16LeBytes("***"));
  }
  if (replaced == 0) return 0;
  // The masked text goes to a sibling file that then replaces the report by rename, so the report
  // is never left half rewritten.
  const std::string temporary = path + ".mask";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  // On any write, close or rename failure both files are removed; the count is still returned, so
  // a nonzero result does not prove that the masked file exists.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    // A report that still holds the secret must not go out.
    unlink(path.c_str());
  }
  return replaced;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace veltrano
