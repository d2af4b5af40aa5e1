#include "FuzzWorld.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "foundation/Logging.h"
#include "foundation/TextEncoding.h"

namespace veltrano::fuzz {

namespace {

constexpr size_t kLogHeaderBytes = 6;
std::string g_folder;

void RemoveFolder() {
  std::error_code ignored;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

void InitWorld() {
  if (!g_folder.empty()) return;
  // In memory when the machine has it: the settings database syncs every write to disk.
  std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/veltrano-fuzz-XXXXXX"
                                                                  : "/tmp/veltrano-fuzz-XXXXXX";
  char* folder = pattern.data();
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_folder = folder;
  std::atexit(RemoveFolder);
  setenv("XDG_CONFIG_HOME", (g_folder + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_folder + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", g_folder.c_str(), 1);
  // Whatever URL an input makes the client ask for, the request goes to a closed port on this
  // machine: through a proxy nothing resolves the target's name either.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, "http://127.0.0.1:9", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  unsetenv("VELTRANO_EXTRA_CA_FILE");
  InitLog("en");
}

std::vector<std::string> TakeLogMessages() {
  std::vector<std::string> messages;
  const std::string path = LogFilePath();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return messages;
  std::string bytes;
  char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (ftruncate(fd, kLogHeaderBytes) != 0) std::perror("ftruncate");
  ::close(fd);
  if (bytes.size() <= kLogHeaderBytes) return messages;
  const std::string text = Utf16LeBytesToUtf8(std::string_view(bytes).substr(kLogHeaderBytes));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // "YYYY-MM-DD HH:MM:SS [LEVEL] message"; a line without that head continues the message
    // before it (a message with a line break of its own).
    const size_t tag_end = line.find("] ");
    const bool head = line.size() > 20 && line[4] == '-' && line[13] == ':' && line[19] == ' ' &&
                      line[20] == '[' && tag_end != std::string::npos;
    if (head || messages.empty()) {
      messages.push_back(head ? line.substr(tag_end + 2) : line);
    } else {
      messages.back() += "\n" + line;
    }
  }
  return messages;
}

std::vector<std::string> Split(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> parts(count);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < count; ++i) {
    size_t cut = i + 1 < count ? rest.find('\x1e') : std::string_view::npos;
    parts[i] = std::string(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return parts;
}

void Require(bool holds, const char* property, const std::string& detail) {
  if (holds) return;
  std::fprintf(stderr, "Property broken: %s\n%s\n", property, detail.c_str());
  std::abort();
}

}  // namespace veltrano::fuzz
