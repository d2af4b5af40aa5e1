// Reads a zip archive back with libzip, as support's tools would: entry names in order, their
// bytes and how each was stored.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace veltrano::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  int compression = -1;  // ZIP_CM_STORE 0, ZIP_CM_DEFLATE 8
};

// False with a reason when the archive cannot be opened or an entry cannot be read.
bool ReadZip(const std::string& path, std::vector<ZipEntry>* entries, std::string* error);

// Name -> bytes; empty when the archive cannot be read.
std::map<std::string, std::string> ZipContents(const std::string& path);

}  // namespace veltrano::testing
