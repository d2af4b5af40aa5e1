/*
 * Checks that the script is an absolute path to an existing regular file, then runs /bin/sh with
 * the script and its arguments through the platform's process launcher, with a 60-second limit.
 */
#include "platform/linux/ShellScript.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/Platform.h"

namespace veltrano::platform {

namespace {
constexpr std::chrono::milliseconds kScriptTimeLimit{60000};
}  // namespace

HResult RunShellScript(const std::string& script, const std::vector<std::string>& arguments) {
  struct stat info;
  if (script.empty() || script[0] != '/' || stat(script.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode))
    return kHrFileNotFound;
  ProcessLauncher* launcher = CurrentPlatform().process_launcher;
  if (!launcher) return kHrFail;
  std::vector<std::string> words{script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  int exit_code = -1;
  const int32_t rc = launcher->RunAndWait("/bin/sh", words, {}, {}, kScriptTimeLimit, exit_code);
  if (rc != 0) return HResultFromErrno(rc);
  // A launch or wait failure comes back as its errno-based HResult. Once the script has run, only
  // exit status 0 counts as success.
  return exit_code == 0 ? 0 : kHrFail;
}

}  // namespace veltrano::platform
