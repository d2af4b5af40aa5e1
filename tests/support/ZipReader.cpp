/*
 * Opens a zip archive read-only with libzip and loads every entry's name, storage method and full
 * bytes in index order. ReadZip reports the first failure in *error and stops there; ZipContents
 * builds a name-to-bytes map on top of it and drops the reason.
 */
#include "ZipReader.h"

#include <zip.h>

namespace veltrano::testing {

bool ReadZip(const std::string& path, std::vector<ZipEntry>* entries, std::string* error) {
  int code = 0;
  // ZIP_CHECKCONS makes libzip run stricter consistency checks when opening the archive.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    *error = "cannot open " + path + " (libzip error " + std::to_string(code) + ")";
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      *error = "cannot stat entry " + std::to_string(i);
      zip_discard(archive);
      return false;
    }
    ZipEntry entry;
    entry.name = stat.name;
    entry.compression = stat.comp_method;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) {
      *error = "cannot open entry " + entry.name;
      zip_discard(archive);
      return false;
    }
    entry.bytes.resize(static_cast<size_t>(stat.size));
    // An empty entry skips zip_fread, and read = 0 then matches its size.
    const zip_int64_t read =
        entry.bytes.empty() ? 0 : zip_fread(file, entry.bytes.data(), stat.size);
    zip_fclose(file);
    // A read shorter than the size recorded for the entry counts as a failure.
    if (read != static_cast<zip_int64_t>(stat.size)) {
      *error = "short read of " + entry.name;
      zip_discard(archive);
      return false;
    }
    entries->push_back(std::move(entry));
  }
  zip_discard(archive);
  return true;
}

std::map<std::string, std::string> ZipContents(const std::string& path) {
  std::vector<ZipEntry> entries;
  std::string error;
  std::map<std::string, std::string> out;
  if (!ReadZip(path, &entries, &error)) return out;
  // When two entries share a name, the later one's bytes win.
  for (ZipEntry& entry : entries) out[entry.name] = std::move(entry.bytes);
  return out;
}

}  // namespace veltrano::testing
