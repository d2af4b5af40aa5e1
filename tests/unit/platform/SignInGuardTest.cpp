// The machine-wide sign-in guard: one holder at a time, whoever it is, and free again as soon as
// the holder ends, however it ends. Other users are real: the holder runs as "nobody" through
// setpriv (needs root), and nothing another user leaves on disk can take the guard away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "TempDir.h"
#include "platform/linux/AbstractSocketSignInGuard.h"

namespace veltrano::platform {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kAnswerFd = 3;  // where a holder process says whether it took the guard
constexpr char kHolderVariable[] = "VELTRANO_TEST_GUARD_HOLDER";

// A name no other test (and no real copy) uses.
std::string TestName(const char* what) {
  return std::string("veltrano-test-") + what + "-" + std::to_string(getpid());
}

// A copy in another process: forked (same user) or this test program again under setpriv as
// another user. It answers 'y' or 'n' and holds what it took until it is killed.
class Holder {
 public:
  ~Holder() { Kill(); }

  // Same user, forked.
  char StartForked(const std::string& name) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      AbstractSocketSignInGuard guard(name);
      const char answer = guard.Take() ? 'y' : 'n';
      (void)!write(fds[1], &answer, 1);
      pause();
      _exit(0);
    }
    return ReadAnswer(fds);
  }

  // As `uid`, through setpriv, running the holder case of this program.
  char StartAs(uid_t uid, const std::string& name) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const std::string id = std::to_string(uid);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      dup2(fds[1], kAnswerFd);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      setenv(kHolderVariable, "1", 1);
      setenv(kSignInGuardNameVariable, name.c_str(), 1);
      execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
            "--clear-groups", "--pdeathsig=KILL", self,
            "--gtest_filter=SignInGuardHolder.TakesTheGuardAndHoldsIt", nullptr);
      _exit(127);
    }
    return ReadAnswer(fds);
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  char ReadAnswer(int fds[2]) {
    close(fds[1]);
    char answer = 0;
    if (pid_ < 0 || read(fds[0], &answer, 1) != 1) answer = 0;
    close(fds[0]);
    return answer;
  }

  pid_t pid_ = -1;
};

// The other user's side of TwoUsersShareOneGuard; does nothing in an ordinary run.
TEST(SignInGuardHolder, TakesTheGuardAndHoldsIt) {
  if (!std::getenv(kHolderVariable)) GTEST_SKIP() << "started only by the two-user test";
  AbstractSocketSignInGuard guard;  // the name comes from the environment
  const char answer = guard.Take() ? 'y' : 'n';
  (void)!write(kAnswerFd, &answer, 1);
  pause();
}

TEST(SignInGuardTest, RefusedWhileAnotherProcessHoldsItAndFreeAfterItWasKilled) {
  const std::string name = TestName("fork");
  Holder other;
  ASSERT_EQ(other.StartForked(name), 'y');

  AbstractSocketSignInGuard guard(name);
  EXPECT_FALSE(guard.Take());
  EXPECT_FALSE(guard.Take()) << "every attempt is refused while the other copy runs";
  EXPECT_FALSE(guard.Held());

  other.Kill();  // a crash leaves no stale guard behind
  EXPECT_TRUE(guard.Take());
  EXPECT_TRUE(guard.Take()) << "taking it again while held is fine";
  EXPECT_TRUE(guard.Held());

  AbstractSocketSignInGuard second(name);
  EXPECT_FALSE(second.Take()) << "one holder at a time, also for one user";
  guard.Release();
  EXPECT_TRUE(second.Take());
}

TEST(SignInGuardTest, TwoUsersShareOneGuardAndNothingLeftOnDiskBlocksIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user through setpriv";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
  // The guard has no file, so fs.protected_regular cannot matter; the value is reported so a
  // run on a stock system (2) and one in a container (often 0) can be told apart.
  std::ifstream protected_regular("/proc/sys/fs/protected_regular");
  int mode = -1;
  protected_regular >> mode;
  RecordProperty("fs.protected_regular", mode);

  // What another user can leave in a shared sticky folder (/run/lock) under the guard's name: a
  // file of their own, a link, a pipe, a folder. None of it is in the guard's way.
  const std::string name = TestName("users");
  testing::TempDir dir;
  const std::string shared = dir.File("lock");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  chmod(dir.path().c_str(), 0755);
  const std::string base = shared + "/" + name;
  ASSERT_EQ(close(open((base + ".file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(symlink("/nonexistent", (base + ".lock").c_str()), 0);
  ASSERT_EQ(mkfifo((base).c_str(), 0600), 0);
  ASSERT_EQ(mkdir((base + ".d").c_str(), 0700), 0);
  for (const char* suffix : {".file", ".lock", "", ".d"})
    ASSERT_EQ(lchown((base + suffix).c_str(), kNobody, kNobody), 0);

  {
    Holder nobody;
    ASSERT_EQ(nobody.StartAs(kNobody, name), 'y') << "the other user's copy signs in first";
    AbstractSocketSignInGuard mine(name);
    EXPECT_FALSE(mine.Take()) << "another user's running copy holds the machine-wide guard";
    nobody.Kill();
    EXPECT_TRUE(mine.Take()) << "free again once the other user's copy was killed";

    Holder refused;
    EXPECT_EQ(refused.StartAs(kNobody, name), 'n') << "and now this user's copy holds it";
    mine.Release();
  }
  Holder again;
  EXPECT_EQ(again.StartAs(kNobody, name), 'y') << "after this user's copy gave it up";
}

}  // namespace
}  // namespace veltrano::platform
