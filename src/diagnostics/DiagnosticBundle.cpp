/*
 * Makes and clears the per-run bundle folders under the platform's data directory, names the zip
 * from the device serial and the local time, and finds and copies files left by other components.
 * Before anything is written, CreateBundle checks that its folder is a real directory owned by the
 * effective user. RemoveOldBundles and RemoveBundleDirectory delete regular files one level deep
 * only. The install folder can be overridden under a mutex; ComponentFolders searches it before
 * the data directory.
 */
#include "diagnostics/DiagnosticBundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "diagnostics/ReportFile.h"
#include "foundation/Logging.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

std::mutex g_install_mutex;
std::string g_install_override;

// localtime_r is the reentrant form of the conversion. The suffix is 16 characters long, well
// within the 32-byte buffer.
std::string TimeSuffix(int64_t now) {
  const time_t seconds = static_cast<time_t>(now);
  tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  strftime(text, sizeof(text), "_%Y%m%d_%H%M%S", &local);
  return text;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DataFolder() {
  platform::DataDirectory* data = platform::CurrentPlatform().data_directory;
  // Ensure is called every time. Without a data directory object the root is empty, and
  // CreateBundle then gives up.
  return data ? data->Ensure() : std::string();
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

}  // namespace

bool RemoveBundleDirectory(const std::string& path) {
  // A bundle left read-only (by hand, or by an old copy of the program) must still go.
  struct stat info;
  // Unlinking the folder's entries needs write and search permission on the folder, so a folder
  // missing any owner bit is set to 0700 first.
  if (lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
    chmod(path.c_str(), 0700);
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string file = path + "/" + name;
      // Sub-directories, and entries that lstat cannot read, are left in place; the rmdir below
      // then fails and false is returned.
      if (lstat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      if (unlink(file.c_str()) != 0)
        WriteLogF(kLogError, "Failed to delete %s error code %u", {file, errno});
    }
    closedir(dir);
  }
  if (rmdir(path.c_str()) != 0) {
    WriteLogF(kLogError, "Failed to delete %s error code %u", {path, errno});
    return false;
  }
  return true;
}

std::string BundleArchiveName(const std::string& serial, int64_t now) {
  std::u16string units = Utf8ToUtf16(serial);
  std::string part;
  size_t taken = 0;
  // Counts characters, not UTF-16 units: a high surrogate followed by another unit consumes that
  // unit and yields one "_". For example, "AB C/ü12345678" gives "AB_C__1234".
  for (size_t i = 0; i < units.size() && taken < 10; ++i, ++taken) {
    const char16_t c = units[i];
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    part += plain ? static_cast<char>(c) : '_';
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) ++i;  // one character, one "_"
  }
  return "windows_" + part + TimeSuffix(now) + ".zip";
}

DiagnosticBundle CreateBundle(int64_t now, const std::string& serial) {
  DiagnosticBundle bundle;
  bundle.root = DataFolder();
  if (bundle.root.empty() || !IsDirectory(bundle.root)) {
    WriteLogF(kLogError, "Failed to create dir %s, reason %u", {bundle.root, ENOENT});
    return {};
  }
  bundle.directory = bundle.root + "/diagnosis" + TimeSuffix(now);
  // EEXIST is accepted, so two runs in the same second share a folder. The lstat below decides
  // whether an existing name can be used.
  if (mkdir(bundle.directory.c_str(), 0700) != 0 && errno != EEXIST) {
    WriteLogF(kLogError, "Failed to create dir %s, reason %u", {bundle.directory, errno});
    return {};
  }
  struct stat info;
  // lstat does not follow links, so a link with the bundle's name fails S_ISDIR. A directory owned
  // by another user fails the uid check.
  if (lstat(bundle.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != geteuid()) {
    // Something else took the name: nothing is written through it.
    WriteLogF(kLogError, "Failed to create dir %s, reason %u", {bundle.directory, EEXIST});
    return {};
  }
  // Also brings a folder that already existed back to 0700.
  chmod(bundle.directory.c_str(), 0700);
  WriteLogF(kLogInfo, "Diagnostic files save directory is %s", {bundle.directory});
  bundle.archive_name = BundleArchiveName(serial, now);
  return bundle;
}

void RemoveOldBundles(const std::string& root, const std::string& keep) {
  DIR* dir = opendir(root.c_str());
  if (!dir) return;
  std::vector<std::string> old;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Paths are gathered while reading and deleted only after closedir.
    if (name.rfind("diagnosis_", 0) != 0) continue;
    const std::string path = root + "/" + name;
    struct stat info;
    if (path == keep || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    old.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : old) RemoveBundleDirectory(path);
}

std::string InstallDirectory() {
  {
    std::lock_guard lock(g_install_mutex);
    if (!g_install_override.empty()) return g_install_override;
  }
  platform::ProcessLauncher* launcher = platform::CurrentPlatform().process_launcher;
  const std::string program = launcher ? launcher->OwnExecutablePath() : std::string();
  // A path without a slash gives an empty folder. A program directly in "/" also gives an empty
  // string, since the part before index 0 is empty.
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

void SetInstallDirectoryForTesting(const std::string& folder) {
  std::lock_guard lock(g_install_mutex);
  g_install_override = folder;
}

std::vector<std::string> ComponentFolders() {
  std::vector<std::string> folders;
  // A folder reached both ways is listed only once.
  for (const std::string& folder : {InstallDirectory(), DataFolder()}) {
    if (!folder.empty() && IsDirectory(folder) &&
        std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

std::string FindComponentFile(const std::string& relative) {
  for (const std::string& folder : ComponentFolders()) {
    const std::string path = folder + "/" + relative;
    if (IsRegularFile(path)) return path;
  }
  return {};
}

std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& prefix,
                                       const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The length check stops the prefix and suffix from overlapping. "." and ".." fail the
    // regular-file test. An empty prefix lets every name pass the prefix comparison.
    if (name.size() < prefix.size() + suffix.size() ||
        strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
        !EndsWithNoCase(name, suffix) || !IsRegularFile(folder + "/" + name))
      continue;
    names.push_back(name);
  }
  closedir(dir);
  // The byte-wise sort makes callers that cap counts take the same names each time.
  std::sort(names.begin(), names.end());
  return names;
}

int CopyRegularFile(const std::string& source, const std::string& target) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    // When fstat succeeded on a file that is not regular, errno may be 0, and EINVAL is returned
    // instead.
    const int code = errno ? errno : EINVAL;
    close(in);
    return code;
  }
  // The old target is removed so that O_EXCL can create a new file. If a link or file reappears
  // under that name in the meantime, O_EXCL together with O_NOFOLLOW makes the open fail rather
  // than write through it.
  unlink(target.c_str());
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int code = errno;
    close(in);
    return code;
  }
  int code = 0;
  char buffer[64 * 1024];
  // Reads are retried on EINTR, and each chunk is written in a loop because write may accept fewer
  // bytes than asked.
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        code = errno;
        break;
      }
      done += w;
    }
    if (code) break;
  }
  // An error from close counts only when the copy had no earlier error. On any error the partial
  // target is removed.
  if (close(out) != 0 && code == 0) code = errno;
  close(in);
  if (code != 0) unlink(target.c_str());
  return code;
}

}  // namespace veltrano
