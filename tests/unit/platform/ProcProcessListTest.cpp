#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/linux/ProcProcessList.h"

namespace veltrano::platform {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ProcProcessListTest, FindsThisTestProcess) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  ProcProcessList list;
  std::vector<std::string> names;
  ASSERT_TRUE(list.RunningProcessNames(names));
  EXPECT_TRUE(Contains(names, exe)) << exe;         // the executable's name, whole
  EXPECT_TRUE(Contains(names, exe.substr(0, 15)));  // and the kernel's command name
}

// A process table of our own making: what each kind of process contributes.
TEST(ProcProcessListTest, NamesFromCommandNameExecutableAndFirstArgument) {
  TempDir root;
  auto process = [&](const std::string& pid, const std::string& comm, const std::string& cmdline,
                     const std::string& exe_target) {
    std::filesystem::create_directory(root.File(pid));
    WriteFileBytes(root.File(pid + "/comm"), comm + "\n");
    WriteFileBytes(root.File(pid + "/cmdline"), cmdline);
    if (!exe_target.empty()) std::filesystem::create_symlink(exe_target, root.File(pid + "/exe"));
  };
  // Another user's service: no readable executable, its command name cut by the kernel.
  process("101", "endpoint-protec",
          std::string("/opt/ep/endpoint-protection-agent\0--daemon\0", 43), "");
  // A program that rewrote its title: the first argument is not its name.
  process("102", "sshd-session-wo", std::string("sshd: alice@pts/0\0", 18), "");
  // Our own process whose binary was replaced after it started.
  process("103", "updater", std::string("updater\0", 8), "/usr/lib/veltrano/updater-bin (deleted)");
  std::filesystem::create_directory(root.File("self"));  // not a process directory
  WriteFileBytes(root.File("self/comm"), "ghost\n");

  ProcProcessList list(root.path());
  std::vector<std::string> names;
  ASSERT_TRUE(list.RunningProcessNames(names));
  EXPECT_TRUE(Contains(names, "endpoint-protec"));
  EXPECT_TRUE(Contains(names, "endpoint-protection-agent"));
  EXPECT_TRUE(Contains(names, "sshd-session-wo"));
  EXPECT_FALSE(Contains(names, "0"));
  EXPECT_TRUE(Contains(names, "updater"));
  EXPECT_TRUE(Contains(names, "updater-bin"));
  EXPECT_FALSE(Contains(names, "ghost"));
}

TEST(ProcProcessListTest, UnreadableProcessTableFails) {
  ProcProcessList list("/nonexistent-proc-root");
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(list.RunningProcessNames(names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace veltrano::platform
