#include "platform/linux/ProcProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace veltrano::platform {

namespace {

constexpr size_t kCommLength = 15;  // TASK_COMM_LEN without its terminator

// At most `limit` bytes of a small /proc file; empty when it cannot be read.
std::string ReadProcFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(limit, '\0');
  size_t used = 0;
  while (used < limit) {
    ssize_t n = ::read(fd, text.data() + used, limit - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

ProcProcessList::ProcProcessList(std::string proc_root) : proc_root_(std::move(proc_root)) {}

bool ProcProcessList::RunningProcessNames(std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root_.c_str()), &::closedir);
  if (!dir) return false;
  bool any = false;
  while (dirent* entry = ::readdir(dir.get())) {
    if (!AllDigits(entry->d_name)) continue;
    const std::string base = proc_root_ + "/" + entry->d_name;
    // A process that ended while we looked has no files left; it is simply skipped.
    std::string comm = ReadProcFile(base + "/comm", 64);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!comm.empty()) {
      names.push_back(comm);
      any = true;
    }
    char target[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";  // the file was replaced after the start
      if (exe.size() > deleted.size() &&
          exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      std::string name = BaseName(exe);
      if (!name.empty() && name != comm) names.push_back(name);
    }
    // The kernel cuts "comm" to 15 bytes; the first argument gives the whole name back when it
    // starts the same way (programs that rewrite their title do not match and are left alone).
    if (comm.size() == kCommLength) {
      std::string cmdline = ReadProcFile(base + "/cmdline", 4096);
      std::string arg_name = BaseName(cmdline.substr(0, cmdline.find('\0')));
      if (arg_name.size() > comm.size() && arg_name.compare(0, comm.size(), comm) == 0)
        names.push_back(arg_name);
    }
  }
  return any;
}

}  // namespace veltrano::platform
