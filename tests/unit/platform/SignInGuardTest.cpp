#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "platform/linux/FlockSignInGuard.h"

namespace veltrano::platform {
namespace {

// Another process (as a copy of another user's session would) holds the guard.
pid_t HoldInChild(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    FlockSignInGuard guard(path);
    const char answer = guard.Take() ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  (void)!read(ready[0], &answer, 1);
  close(ready[0]);
  return answer == 'y' ? pid : -1;
}

TEST(SignInGuardTest, RefusedWhileAnotherProcessHoldsItAndFreeAfterItEnded) {
  testing::TempDir dir;
  const std::string path = dir.File("guard.lock");
  const pid_t other = HoldInChild(path);
  ASSERT_GT(other, 0);

  FlockSignInGuard guard(path);
  EXPECT_FALSE(guard.Take());
  EXPECT_FALSE(guard.Take()) << "every attempt is refused while the other copy runs";
  EXPECT_FALSE(guard.Held());

  kill(other, SIGKILL);  // a crash leaves no stale guard behind
  waitpid(other, nullptr, 0);
  EXPECT_TRUE(guard.Take());
  EXPECT_TRUE(guard.Take()) << "taking it again while held is fine";
  EXPECT_TRUE(guard.Held());

  FlockSignInGuard second(path);
  EXPECT_FALSE(second.Take()) << "one holder at a time, also within a machine";
  guard.Release();
  EXPECT_TRUE(second.Take());
}

TEST(SignInGuardTest, RefusesALinkInPlaceOfTheFile) {
  testing::TempDir dir;
  const std::string target = dir.File("elsewhere");
  testing::WriteFileBytes(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dir.File("guard.lock").c_str()), 0);
  FlockSignInGuard guard(dir.File("guard.lock"));
  EXPECT_FALSE(guard.Take());
  EXPECT_EQ(testing::ReadFileBytes(target), "keep");
}

}  // namespace
}  // namespace veltrano::platform
