/*
 * Flushes the system resolver's cache by running resolvectl flush-caches and waiting for it.
 * FindTool looks for an executable regular file in the given search path or PATH. Flush starts it
 * without a shell, with all three standard streams on /dev/null, then checks every 5 ms until it
 * ends or limit_ has passed. Unavailable means no tool was found. Flushed means exit status 0.
 * Every other outcome is Failed, with a reason in `detail`.
 */
#include "platform/linux/ResolvectlDnsCache.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrano::platform {

ResolvectlDnsCache::ResolvectlDnsCache(std::string search_path, std::chrono::milliseconds limit)
    : search_path_(std::move(search_path)), limit_(limit) {}

std::string ResolvectlDnsCache::FindTool() const {
  // A non-empty search_path_ replaces PATH. With neither set, "/usr/bin:/bin" is searched.
  std::string path = search_path_;
  if (path.empty()) {
    const char* env = std::getenv("PATH");
    path = env && *env ? env : "/usr/bin:/bin";
  }
  size_t start = 0;
  // With `<=`, the last entry is also visited: "/a:/b" yields "/a" then "/b", after which start is
  // past the end.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    start = end + 1;
    // A relative entry would run whatever the current folder holds.
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/resolvectl";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

DnsResolverCache::Outcome ResolvectlDnsCache::Flush(std::string& detail) {
  detail.clear();
  std::string tool = FindTool();
  if (tool.empty()) {
    detail = "resolvectl not found";
    return Outcome::Unavailable;
  }
  // Argument vector, no shell; the tool's chatter stays out of the program's own output.
  std::vector<char*> argv = {tool.data(), const_cast<char*>("flush-caches"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    detail = "cannot start " + tool + ": " + std::strerror(rc);
    return Outcome::Failed;
  }
  auto deadline = std::chrono::steady_clock::now() + limit_;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      detail = std::string("waitpid: ") + std::strerror(errno);
      return Outcome::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The killed child is waited for, so no zombie is left behind.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      detail = tool + " did not finish in time";
      return Outcome::Failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::Flushed;
  // A non-zero exit such as 1 gives "<tool> exited with status 1". A child ended by a signal has
  // no exit status to report.
  detail = WIFEXITED(status) ? tool + " exited with status " + std::to_string(WEXITSTATUS(status))
                             : tool + " ended by a signal";
  return Outcome::Failed;
}

}  // namespace veltrano::platform
