/*
 * Tests the POSIX launcher from the outside. It checks that arguments reach the program with no
 * shell in between, and that the program runs as its own session leader with stdin on /dev/null
 * and no stray descriptor of ours, and is reaped when it ends. It also checks that failures come
 * back as errno values and that the own-executable path names this test binary. Launch returns
 * before the program has done its work, so the tests poll with WaitFor and look at files the
 * program leaves behind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TempDir.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace veltrano::platform {
namespace {

using testing::PathExists;

using namespace std::chrono_literals;
using testing::ReadFileBytes;
using testing::TempDir;

// Polls up to 500 times, 10 ms apart (about 5 s), then makes one last check.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Lists a folder's names without "." and "..". A folder that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

TEST(PosixProcessLauncherTest, ArgumentsReachTheProgramWordForWordWithoutAShell) {
  TempDir dir;
  // Whatever a shell would act on: spaces, separators, substitutions, globs, quotes.
  const std::string name = "a b;touch pwned&|*?'\"$(touch pwned2)`id`>x<y\\z.txt";
  PosixProcessLauncher launcher;
  // Launch returns 0 on success and an error number otherwise.
  ASSERT_EQ(launcher.Launch("/bin/touch", {dir.File(name)}), 0);
  ASSERT_TRUE(WaitFor([&] { return PathExists(dir.File(name)); }));
  // Gives any shell side effect, such as a file named pwned, time to appear before the folder must
  // hold exactly the one file.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{name});
}

TEST(PosixProcessLauncherTest, ProgramRunsInItsOwnSessionWithNothingOfOursAndIsReaped) {
  TempDir dir;
  // A descriptor of ours that is not close-on-exec must not reach the new program.
  const int leaked = dup2(open("/dev/null", O_RDONLY), 200);
  ASSERT_EQ(leaked, 200);
  // $$ is the shell's own pid, $1 the report path and $2 the descriptor number. The report is
  // written to a .tmp file and renamed, so WaitFor sees it only once it is whole.
  const std::string script =
      "read -r stat < /proc/$$/stat; "
      "{ echo \"$stat\"; readlink /proc/$$/fd/0; "
      "if [ -e /proc/$$/fd/$2 ]; then echo open; else echo closed; fi; } > \"$1.tmp\" && "
      "mv \"$1.tmp\" \"$1\"";
  const std::string out = dir.File("report");
  PosixProcessLauncher launcher;
  // "sh" fills $0, so out and the descriptor number become $1 and $2.
  ASSERT_EQ(launcher.Launch("/bin/sh", {"-c", script, "sh", out, std::to_string(leaked)}), 0);
  ASSERT_TRUE(WaitFor([&] { return PathExists(out); }));
  close(leaked);

  std::istringstream report(ReadFileBytes(out));
  std::string stat_line, stdin_target, leaked_state;
  std::getline(report, stat_line);
  std::getline(report, stdin_target);
  std::getline(report, leaked_state);
  EXPECT_EQ(stdin_target, "/dev/null");
  EXPECT_EQ(leaked_state, "closed");

  // "pid (comm) state ppid pgrp session ..."
  long pid = 0, ppid = 0, pgrp = 0, session = 0;
  char state = 0;
  // Parsing starts after the last ')' because the command name may contain spaces or parentheses.
  // The +2 skips ") ".
  std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
  fields >> state >> ppid >> pgrp >> session;
  pid = std::stol(stat_line);
  // The child's parent is this process, and its session id equals its own pid, unlike ours.
  EXPECT_EQ(ppid, getpid());
  EXPECT_EQ(session, pid) << "a session leader of its own";
  EXPECT_NE(session, getsid(0));

  // Once it ended nothing is left behind, not even a zombie.
  EXPECT_TRUE(WaitFor([&] { return !PathExists("/proc/" + std::to_string(pid)); }));
}

TEST(PosixProcessLauncherTest, FailuresAreTheSystemsErrorNumbers) {
  TempDir dir;
  const std::string plain = dir.File("not-executable");
  testing::WriteFileBytes(plain, "#!/bin/sh\n");
  chmod(plain.c_str(), 0600);
  struct Case {
    std::string path;
    int32_t error;
  };
  PosixProcessLauncher launcher;
  // A missing file and an empty path both give ENOENT, and a file without execute permission gives
  // EACCES.
  for (const Case& c : {Case{dir.File("missing"), ENOENT}, Case{"", ENOENT}, Case{plain, EACCES}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(launcher.Launch(c.path, {"x"}), c.error);
  }
}

TEST(PosixProcessLauncherTest, OwnExecutableIsThisProgram) {
  PosixProcessLauncher launcher;
  const std::string path = launcher.OwnExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(PathExists(path));
  // The test binary is expected to be named unit_platform.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "unit_platform");
}

}  // namespace
}  // namespace veltrano::platform
