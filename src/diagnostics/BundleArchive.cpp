/*
 * Wraps a libzip archive for a diagnostic bundle. Open creates or truncates the file and resets
 * the entry and removal lists. Add checks each file, then registers it as a deflated entry under
 * the bundle folder. Close writes the archive, restricts its permissions and deletes the files
 * marked for removal. libzip reads the sources only at Close, so the checks in Add are what keep
 * one bad file from failing the whole write.
 */
#include "diagnostics/BundleArchive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "foundation/Logging.h"

namespace veltrano {

namespace {

std::string ZipErrorText(zip_t* archive) {
  zip_error_t* error = zip_get_error(archive);
  // zip_get_error can return null, so a fixed text is used instead.
  return error ? zip_error_strerror(error) : "unknown error";
}

}  // namespace

BundleArchive::~BundleArchive() {
  // zip_discard frees the handle without writing, so an archive never closed leaves no new content
  // behind.
  if (archive_) zip_discard(archive_);
}

bool BundleArchive::Open(const std::string& path) {
  // Reopening drops any unwritten archive together with its entry and removal lists.
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
  entries_.clear();
  remove_after_.clear();
  path_ = path;
  int code = 0;
  // ZIP_TRUNCATE empties an existing file at the path instead of appending to it.
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive_) {
    zip_error_t error;
    // zip_open reports failure as an integer code, which has to be wrapped in a zip_error_t to get
    // its text.
    zip_error_init_with_code(&error, code);
    WriteLogF(kLogError, "Failed to open zip file %s: %s", {path, zip_error_strerror(&error)});
    zip_error_fini(&error);
    return false;
  }
  return true;
}

bool BundleArchive::Add(const std::string& file, const std::string& name, bool remove_after) {
  if (!archive_) {
    WriteLog("Zip File is null", kLogError);
    return false;
  }
  // For example, the name "device.log" becomes the entry "diagnosis/device.log".
  const std::string entry = kEntryFolder + name;
  // libzip reads the file only when the archive is written, and one unreadable file would then
  // spoil the whole archive: it must be a readable regular file now.
  struct stat info;
  // When the check fails but errno is zero, EINVAL is logged instead, so the log never shows error
  // code 0.
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(file.c_str(), R_OK) != 0) {
    WriteLogF(kLogError, "Failed to add %s to the archive, error code %u",
              {file, errno ? errno : EINVAL});
    return false;
  }
  // Start 0 and length -1 take the whole file.
  zip_source_t* source = zip_source_file(archive_, file.c_str(), 0, -1);
  if (!source) {
    WriteLogF(kLogError, "Failed to exec zip_source_file, file name %s, error %s",
              {file, ZipErrorText(archive_)});
    return false;
  }
  const zip_int64_t index =
      zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    WriteLogF(kLogError, "Failed to exec zip_file_add, file name %s, error %s",
              {file, ZipErrorText(archive_)});
    // libzip takes ownership of a source only when zip_file_add succeeds, so here it must be
    // freed.
    zip_source_free(source);
    return false;
  }
  // A failed compression setting is logged only; the entry stays and is written with libzip's
  // default method.
  if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               kCompressionLevel) != 0)
    WriteLogF(kLogError, "Failed to set the compression of %s: %s",
              {entry, ZipErrorText(archive_)});
  entries_.push_back(entry);
  if (remove_after) remove_after_.push_back(file);
  return true;
}

bool BundleArchive::Close() {
  if (!archive_) {
    WriteLog("Zip File is null", kLogError);
    return false;
  }
  // zip_close is where every source file is actually read and compressed.
  if (zip_close(archive_) != 0) {
    WriteLogF(kLogError, "Failed to exec zip_close, file name %s, error %s",
              {path_, ZipErrorText(archive_)});
    zip_discard(archive_);
    archive_ = nullptr;
    // The partly written file is removed, so a failed Close leaves no archive at the path.
    unlink(path_.c_str());
    return false;
  }
  archive_ = nullptr;
  // Permissions are set only after a successful write, leaving the archive readable by its owner
  // alone.
  chmod(path_.c_str(), 0600);
  for (const std::string& file : remove_after_) {
    // A file that is already gone is not an error.
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
      WriteLogF(kLogError, "Failed to delete %s error code %u", {file, errno});
  }
  remove_after_.clear();
  return true;
}

}  // namespace veltrano
