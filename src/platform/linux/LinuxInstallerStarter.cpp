/*
 * Opens a downloaded file and hands it to the matching starter. Start opens the path without
 * following a final link and passes the descriptor to StartOpen. StartOpen reads up to 21 leading
 * bytes and chooses: a program gets its owner execute bit and goes to PosixProcessLauncher; a
 * Debian package goes to the package tool through a hard link named ".deb"; anything else goes to
 * the opener. RunDetached spawns those tools and waits up to kOpenerReportLimit for a failure
 * exit.
 */
#include "platform/linux/LinuxInstallerStarter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrano::platform {

namespace {

// Spawns words[0] with `words` in its own session and waits a short while for a failure report.
int32_t RunDetached(std::vector<std::string> words) {
  // The argv pointers point into `words`, which this function owns by value, so they stay valid
  // through the spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string& program = words.front();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Standard error stays inherited, and every descriptor above it is closed in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  // An empty mask keeps the child from inheriting signals that are blocked here.
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;

  const auto deadline =
      std::chrono::steady_clock::now() + LinuxInstallerStarter::kOpenerReportLimit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // An exit status of 0 within the limit gives 0. A non-zero status or a death by signal gives
    // ENOEXEC.
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ENOEXEC;
    // Any waitpid failure other than EINTR (ECHILD, for example) is taken to mean the child
    // started.
    if (done < 0 && errno != EINTR) return 0;  // reaped elsewhere: it started
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  try {
    // A detached thread waits for the child so it does not linger unreaped. If the thread cannot
    // be created, the catch below leaves reaping to process exit.
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Reaped when we exit.
  }
  return 0;
}

// The package tool takes local packages by a name ending in ".deb": a hard link beside the
// download gets one, and is used only when it is the very file that was verified.
int32_t InstallPackage(int fd, const std::string& path) {
  const std::string package = path + ".deb";
  // A leftover ".deb" name is removed first, since link fails with EEXIST on an existing name.
  unlink(package.c_str());
  if (link(path.c_str(), package.c_str()) != 0) return errno;
  struct stat verified {}, linked {};
  // Device and inode must match the descriptor that was checked. If a different file now sits at
  // `path`, the link is removed and EACCES is returned.
  if (fstat(fd, &verified) != 0 || lstat(package.c_str(), &linked) != 0 ||
      verified.st_dev != linked.st_dev || verified.st_ino != linked.st_ino) {
    unlink(package.c_str());
    return EACCES;
  }
  return RunDetached({LinuxInstallerStarter::PackageToolProgram(), "apt-get", "install", "-y",
                      "--allow-downgrades", package});
}

}  // namespace

bool LinuxInstallerStarter::LooksLikeDebianPackage(const std::string& first_bytes) {
  return first_bytes.starts_with("!<arch>\ndebian-binary");
}

std::string LinuxInstallerStarter::PackageToolProgram() {
  const char* program = std::getenv(kPackageToolVariable);
  return program && *program ? std::string(program) : std::string("pkexec");
}

bool LinuxInstallerStarter::LooksExecutable(const std::string& first_bytes) {
  return first_bytes.starts_with(
             "\x7f"
             "ELF") ||
         first_bytes.starts_with("#!");
}

std::string LinuxInstallerStarter::OpenerProgram() {
  const char* program = std::getenv(kOpenerVariable);
  return program && *program ? std::string(program) : std::string("xdg-open");
}

int32_t LinuxInstallerStarter::Start(const std::string& path,
                                     const std::vector<std::string>& arguments) {
  // O_NOFOLLOW fails with ELOOP when the final component is a symbolic link. O_CLOEXEC keeps the
  // descriptor out of children.
  if (path.empty() || path[0] != '/') return EINVAL;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  const int32_t error = StartOpen(fd, path, arguments);
  close(fd);
  return error;
}

int32_t LinuxInstallerStarter::StartOpen(int fd, const std::string& path,
                                         const std::vector<std::string>& arguments) {
  if (path.empty() || path[0] != '/') return EINVAL;
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  // 21 bytes is the length of "!<arch>\ndebian-binary" (8 + 13), the longest prefix tested. A
  // failed or empty read leaves the string empty, so the file goes to the opener.
  char head[21] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const std::string first_bytes(head, got > 0 ? static_cast<size_t>(got) : 0);
  const bool program = LooksExecutable(first_bytes);
  // The existing permission bits (07777) are kept and only S_IXUSR is added, and only when it is
  // missing.
  if (program && (st.st_mode & S_IXUSR) == 0 && fchmod(fd, (st.st_mode & 07777) | S_IXUSR) != 0)
    return errno;
  if (program) return launcher_.LaunchOpenFile(fd, path, arguments);
  if (LooksLikeDebianPackage(first_bytes)) return InstallPackage(fd, path);
  return RunDetached({OpenerProgram(), path});
}

}  // namespace veltrano::platform
