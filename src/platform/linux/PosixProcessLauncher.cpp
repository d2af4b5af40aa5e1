#include "platform/linux/PosixProcessLauncher.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace veltrano::platform {

namespace {

// Signals we block or ignore (libcurl ignores SIGPIPE) would otherwise carry over the exec.
void ResetSignals(posix_spawnattr_t& attributes) {
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
}

// What a spawn takes: the program's path, then its arguments, as a null-terminated vector of
// pointers into strings this object owns.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& path, const std::vector<std::string>& arguments) {
    words_.reserve(arguments.size() + 1);
    words_.push_back(path);
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;
  char* const* Data() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Starts `path` in a session of its own, standard input from /dev/null, none of our descriptors
// (but `keep`, as descriptor 3, when it is not -1), and reaps it in the background.
int32_t SpawnDetached(const std::string& path, const std::string& argv0,
                      const std::vector<std::string>& arguments, int keep) {
  ArgumentVector argv(argv0, arguments);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int first_closed = STDERR_FILENO + 1;
  if (keep >= 0) {
    constexpr int kKept = STDERR_FILENO + 1;
    // dup2 onto the same number would keep the close-on-exec flag: go through another one.
    if (keep == kKept) {
      posix_spawn_file_actions_adddup2(&actions, keep, kKept + 1);
      posix_spawn_file_actions_adddup2(&actions, kKept + 1, kKept);
    } else {
      posix_spawn_file_actions_adddup2(&actions, keep, kKept);
    }
    first_closed = kKept + 1;
  }
  // Our sockets and files (the single-instance socket among them) are not the new program's.
  posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  ResetSignals(attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.Data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;

  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the program runs all the same and is reaped when we exit.
  }
  return 0;
}

}  // namespace

std::string PosixProcessLauncher::OwnExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

int32_t PosixProcessLauncher::Launch(const std::string& path,
                                     const std::vector<std::string>& arguments) {
  if (path.empty()) return ENOENT;
  return SpawnDetached(path, path, arguments, -1);
}

int32_t PosixProcessLauncher::LaunchOpenFile(int fd, const std::string& name,
                                             const std::vector<std::string>& arguments) {
  if (fd < 0) return EBADF;
  // Descriptor 3 of the new process: it stays open over the exec, so a "#!" script's interpreter
  // can read the script from /proc/self/fd/3 too.
  return SpawnDetached("/proc/self/fd/3", name, arguments, fd);
}

int32_t PosixProcessLauncher::RunAndWait(const std::string& path,
                                         const std::vector<std::string>& arguments,
                                         const std::string& working_folder,
                                         const std::string& output_path,
                                         std::chrono::milliseconds limit, int& exit_code) {
  exit_code = -1;
  if (path.empty()) return ENOENT;
  ArgumentVector argv(path, arguments);

  // Opened here rather than by the spawn, so a link planted at the name is refused.
  int output = -1;
  if (!output_path.empty()) {
    output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (output < 0) return errno;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  ResetSignals(attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.Data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (output >= 0) close(output);
  if (rc != 0) return rc;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return errno;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return ETIMEDOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

std::string PosixProcessLauncher::FindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace veltrano::platform
