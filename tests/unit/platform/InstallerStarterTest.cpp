/*
 * Covers how LinuxInstallerStarter::Start launches a downloaded file by its content. Scripts and
 * ELF programs run directly with their arguments and are made runnable. An ar archive whose first
 * member is debian-binary is copied under a .deb name and handed to the package tool. Anything
 * else is passed to the opener as its only argument. The fixture points kOpenerVariable at a
 * script that records its arguments, restores the variable in TearDown, and failures come back as
 * errno values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "TempDir.h"
#include "TempDir.h"
#include "platform/linux/LinuxInstallerStarter.h"

namespace veltrano::platform {
namespace {

using testing::PathExists;

using namespace std::chrono_literals;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Only the permission bits are kept; if stat fails, the zeroed struct yields 0.
mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The file's text once something wrote it (the programs run detached).
std::string WaitForText(const std::string& path) {
  // Polls up to 500 × 10 ms, or 5 s, because the started program runs detached. An empty file
  // counts as not yet written.
  for (int i = 0; i < 500; ++i) {
    std::string text = ReadFileBytes(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

class InstallerStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv(kOpenerVariable);
    had_opener_ = saved != nullptr;
    if (had_opener_) saved_opener_ = saved;
    // A test opener that records its arguments, one per line.
    std::string opener = dir_.File("opener.sh");
    // The opener writes its argument count and then each argument on its own line. Its exit status
    // comes from OPENER_STATUS (default 0), which is how the failure case makes it exit with 3.
    WriteFileBytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + dir_.File("opened") +
                               "'\nexit ${OPENER_STATUS:-0}\n");
    chmod(opener.c_str(), 0700);
    setenv(kOpenerVariable, opener.c_str(), 1);
  }
  void TearDown() override {
    if (had_opener_)
      setenv(kOpenerVariable, saved_opener_.c_str(), 1);
    else
      unsetenv(kOpenerVariable);
    // Clearing OPENER_STATUS keeps a failing-opener case from affecting the next test.
    unsetenv("OPENER_STATUS");
  }

  // An installer as a download leaves it: owner read and write only.
  std::string Installer(const std::string& bytes) {
    std::string path = dir_.File("setup.exe");
    WriteFileBytes(path, bytes);
    // Mode 0600 is the starting point against which the tests check whether Start made the file
    // runnable.
    chmod(path.c_str(), 0600);
    return path;
  }

  testing::TempDir dir_;
  LinuxInstallerStarter starter_;
  bool had_opener_ = false;
  std::string saved_opener_;
};

TEST_F(InstallerStarterTest, ScriptRunsDirectlyWithItsArgumentsAndNoShell) {
  const std::string marker = dir_.File("marker");
  // The script writes "$#|" and then each argument followed by "|". "4|" with the arguments
  // unchanged shows that they arrive as four separate argv entries with no shell expansion, which
  // the two absent files confirm.
  const std::string path = Installer("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + marker + "'\n");
  const std::vector<std::string> args = {"--quiet", "a b;touch " + dir_.File("pwned"),
                                         "$(touch " + dir_.File("pwned2") + ")", "`id`"};
  ASSERT_EQ(starter_.Start(path, args), 0);
  EXPECT_EQ(WaitForText(marker), "4|--quiet|" + args[1] + "|" + args[2] + "|`id`|");
  EXPECT_FALSE(PathExists(dir_.File("pwned")));
  EXPECT_FALSE(PathExists(dir_.File("pwned2")));
  EXPECT_FALSE(PathExists(dir_.File("opened")));  // not handed to the opener
  EXPECT_EQ(Mode(path), 0700u);               // runnable by its owner only
}

TEST_F(InstallerStarterTest, ElfProgramRunsDirectly) {
  // A copy of touch stands for a compiled installer.
  const std::string path = Installer(ReadFileBytes("/usr/bin/touch"));
  // The literal is split because a following 'E' would otherwise continue the \x7f hex escape.
  ASSERT_EQ(ReadFileBytes(path).substr(0, 4),
            "\x7f"
            "ELF");
  ASSERT_EQ(starter_.Start(path, {dir_.File("touched")}), 0);
  for (int i = 0; i < 500 && !PathExists(dir_.File("touched")); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(PathExists(dir_.File("touched")));
  EXPECT_FALSE(PathExists(dir_.File("opened")));
}

TEST_F(InstallerStarterTest, OtherFilesGoToTheOpenerAsItsOnlyArgument) {
  // An archive of another kind is opened by the desktop, never run, and stays unrunnable.
  const std::string path = Installer("PK\x03\x04 an archive of some kind");
  ASSERT_EQ(starter_.Start(path, {"--quiet", "$(id)"}), 0);
  // Expected output is "1", then the path: the opener gets the path only, and --quiet and $(id)
  // are dropped.
  EXPECT_EQ(WaitForText(dir_.File("opened")), "1\n" + path + "\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(LinuxInstallerStarter::OpenerProgram(), dir_.File("opener.sh"));
  unsetenv(kOpenerVariable);
  // With the variable unset, OpenerProgram falls back to xdg-open.
  EXPECT_EQ(LinuxInstallerStarter::OpenerProgram(), "xdg-open");
}

TEST_F(InstallerStarterTest, DebianPackageGoesToThePackageToolUnderAPackageName) {
  // The package tool (pkexec in a desktop session) records what it was asked to do.
  const std::string tool = dir_.File("tool.sh");
  WriteFileBytes(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir_.File("tool-args") + "'\n");
  chmod(tool.c_str(), 0700);
  setenv(kPackageToolVariable, tool.c_str(), 1);
  const std::string bytes = "!<arch>\ndebian-binary   1700000000  0     0     100644  4 ";
  const std::string path = Installer(bytes);
  ASSERT_EQ(starter_.Start(path, {"--quiet"}), 0);
  // The package tool receives a copy named path + ".deb" with identical bytes, while the original
  // keeps mode 0600.
  const std::string package = path + ".deb";
  EXPECT_EQ(WaitForText(dir_.File("tool-args")),
            "apt-get\ninstall\n-y\n--allow-downgrades\n" + package + "\n");
  EXPECT_EQ(ReadFileBytes(package), bytes);
  EXPECT_FALSE(PathExists(dir_.File("opened")));
  EXPECT_EQ(Mode(path), 0600u);  // never made runnable
  unsetenv(kPackageToolVariable);
  EXPECT_EQ(LinuxInstallerStarter::PackageToolProgram(), "pkexec");
}

TEST_F(InstallerStarterTest, FailuresAreReportedAsErrnoValues) {
  const std::string installer = Installer("#!/bin/sh\nexit 0\n");
  const std::string package = dir_.File("setup.deb");
  // This file holds only the ar magic with no debian-binary member, so it takes the opener route,
  // which the last two cases rely on.
  WriteFileBytes(package, "!<arch>\n");
  symlink(installer.c_str(), dir_.File("link").c_str());
  mkdir(dir_.File("folder").c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    int32_t error;
  } cases[] = {
      {"relative path", [] {}, "setup.exe", EINVAL},
      {"missing", [] {}, dir_.File("missing"), ENOENT},
      {"symbolic link", [] {}, dir_.File("link"), ELOOP},
      {"folder", [] {}, dir_.File("folder"), EACCES},
      {"opener fails", [] { setenv("OPENER_STATUS", "3", 1); }, package, ENOEXEC},
      {"no opener", [&] { setenv(kOpenerVariable, dir_.File("no-opener").c_str(), 1); }, package,
       ENOENT},
  };
  // Cases run in order and each arrange step stays in effect until TearDown. In "no opener",
  // OPENER_STATUS is still 3, but the missing opener program yields ENOENT. Symbolic links are
  // refused with ELOOP and folders with EACCES.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(starter_.Start(c.path, {}), c.error);
  }
}

}  // namespace
}  // namespace veltrano::platform
