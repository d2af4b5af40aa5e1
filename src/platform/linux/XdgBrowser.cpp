/*
 * Opens a web URL by starting the opener program directly with posix_spawnp, never through a
 * shell, after IsWebUrl has accepted the URL. The child's standard input and output go to
 * /dev/null. OpenUrl then polls the child for up to kReportLimit, so an early exit with a nonzero
 * status or a signal becomes an error text. A child still running after that is counted as started
 * and is reaped by a detached thread.
 */
#include "platform/linux/XdgBrowser.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrano::platform {

namespace {

bool IsWebUrl(const std::string& url) {
  bool web =
      strncasecmp(url.c_str(), "https://", 8) == 0 || strncasecmp(url.c_str(), "http://", 7) == 0;
  if (!web) return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void SetBrowserError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::string XdgBrowser::OpenerProgram() {
  const char* program = std::getenv(kBrowserVariable);
  return program && *program ? std::string(program) : std::string("xdg-open");
}

bool XdgBrowser::OpenUrl(const std::string& url, std::string* error) {
  if (!IsWebUrl(url)) {
    SetBrowserError(error, "not an http or https URL");
    return false;
  }
  std::string program = OpenerProgram();
  // Both strings outlive the posix_spawnp call below, which is the only user of these pointers;
  // the nullptr ends the argument list.
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener talks to nobody: no terminal input, and nothing of it in our output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard error is not redirected, so the opener's own messages still reach ours.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH when the program name has no slash, and returns an error number
  // instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetBrowserError(error, "cannot start " + program + ": " + std::strerror(rc));
    return false;
  }

  auto deadline = std::chrono::steady_clock::now() + kReportLimit;
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop falls through
    // to the deadline check.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      if (WIFEXITED(status)) {
        SetBrowserError(error,
                 program + " failed with exit status " + std::to_string(WEXITSTATUS(status)));
      } else {
        SetBrowserError(error, program + " ended by signal " + std::to_string(WTERMSIG(status)));
      }
      return false;
    }
    if (done < 0 && errno != EINTR) return true;  // reaped elsewhere (SIGCHLD ignored): started
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: the browser is up or coming up. Reap it whenever it ends.
  std::thread([pid] {
    // Blocks until the child ends, retrying on EINTR, so the child does not stay a zombie; pid is
    // captured by value because OpenUrl has returned by then.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace veltrano::platform
