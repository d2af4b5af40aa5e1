/*
 * Tests the single-instance channel over a Unix socket kept in a private folder. The first copy's
 * Listen creates the socket and serves it, a later copy's Listen reports the running one, and that
 * later copy's SendToRunning hands a text over and learns whether the handler took it. The fixture
 * gives each test a fresh 0700 temp folder and a handler that records every text it gets. Received
 * copies the list under the same mutex the handler takes, so the test can read it while the
 * listener is adding to it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "platform/linux/UnixSocketInstanceChannel.h"

namespace veltrano::platform {
namespace {

using ListenResult = InstanceChannel::ListenResult;

class InstanceChannelTest : public ::testing::Test {
 protected:
  // The socket file the channel is expected to create inside the folder it is given; the tests
  // check for this file on disk.
  std::string Path() const { return dir_.path() + "/ZORVIK.sock"; }

  // A handler that keeps what it gets and answers `take`.
  InstanceChannel::Handler Keep(bool take = true) {
    // The value returned here is what the sender learns: with take false, SendToRunning fails with
    // "the running copy refused the text".
    return [this, take](const std::string& text) {
      std::lock_guard lock(mutex_);
      received_.push_back(text);
      return take;
    };
  }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Its private mode is what Listen insists on; OnlyAPrivateFolderIsUsed loosens it to show the
  // failure.
  testing::TempDir dir_;  // mkdtemp: mode 0700
  std::mutex mutex_;
  std::vector<std::string> received_;
};

TEST_F(InstanceChannelTest, SecondCopyHandsItsTextToTheRunningCopy) {
  UnixSocketInstanceChannel running(dir_.path());
  ASSERT_EQ(running.Listen(Keep()), ListenResult::kListening);
  struct stat st {};
  // The socket must exist as a real socket file and carry no group or other permission bits, so
  // mode & 077 is 0.
  ASSERT_EQ(lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);

  UnixSocketInstanceChannel second(dir_.path());
  // With a live listener on the path, the second Listen steps back and does not replace the
  // socket.
  EXPECT_EQ(second.Listen(Keep()), ListenResult::kOtherCopyRunning);
  std::string error;
  EXPECT_TRUE(second.SendToRunning("com.zorvik://redirect?code=1&state=2", &error)) << error;
  EXPECT_TRUE(second.SendToRunning("", &error)) << error;  // a plain second start
  // Exactly kMaxMessageBytes bytes still goes through. One byte more makes SendToRunning fail, and
  // that text never reaches the handler.
  std::string largest(InstanceChannel::kMaxMessageBytes, 'x');
  EXPECT_TRUE(second.SendToRunning(largest, &error)) << error;
  EXPECT_FALSE(second.SendToRunning(largest + "x", &error));
  auto received = Received();  // the look of the second copy (Listen) is no text
  // Only three texts arrive: the redirect, the empty one and the largest. The oversized send and
  // the second copy's Listen add nothing.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], "com.zorvik://redirect?code=1&state=2");
  EXPECT_EQ(received[1], "");
  EXPECT_TRUE(received[2] == largest);

  // Stopping removes the socket file. A later send then fails with "no running copy", and the
  // second copy can now listen in its place.
  running.StopListening();
  EXPECT_NE(lstat(Path().c_str(), &st), 0);  // the socket goes with the running copy
  EXPECT_FALSE(second.SendToRunning("late", &error));
  EXPECT_EQ(error, "no running copy");
  EXPECT_EQ(second.Listen(Keep()), ListenResult::kListening);  // the next copy takes over
}

TEST_F(InstanceChannelTest, RefusalReachesTheSender) {
  UnixSocketInstanceChannel running(dir_.path());
  ASSERT_EQ(running.Listen(Keep(false)), ListenResult::kListening);
  std::string error;
  // A temporary channel that never listens is enough for sending.
  EXPECT_FALSE(UnixSocketInstanceChannel(dir_.path()).SendToRunning("text", &error));
  EXPECT_EQ(error, "the running copy refused the text");
}

TEST_F(InstanceChannelTest, StaleSocketOfACrashedCopyIsTakenOver) {
  // Binding a socket and closing it without listen leaves a socket file that nobody answers on, as
  // a crashed copy would. Listen must still win the path.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", Path().c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);  // the file stays, nobody listens

  UnixSocketInstanceChannel running(dir_.path());
  EXPECT_EQ(running.Listen(Keep()), ListenResult::kListening);
  EXPECT_TRUE(UnixSocketInstanceChannel(dir_.path()).SendToRunning("hello"));
  EXPECT_EQ(Received(), std::vector<std::string>{"hello"});
}

// Speaks the raw wire form seen here: a 'T' byte, then the text, ended by the writer's shutdown,
// with a one-byte answer. The text is kMaxMessageBytes + 100 bytes, so the listener must answer
// '0' and pass nothing on.
TEST_F(InstanceChannelTest, OversizedOrEndlessSendersAreCutOff) {
  UnixSocketInstanceChannel running(dir_.path());
  ASSERT_EQ(running.Listen(Keep()), ListenResult::kListening);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", Path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::string big = "T" + std::string(InstanceChannel::kMaxMessageBytes + 100, 'y');
  // MSG_NOSIGNAL keeps a listener that closes early from raising SIGPIPE in the test process. The
  // send result is ignored because the listener may stop reading past the limit.
  send(fd, big.data(), big.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  char answer = 0;
  EXPECT_EQ(recv(fd, &answer, 1, 0), 1);
  EXPECT_EQ(answer, '0');
  close(fd);

  // One that never finishes its text does not block the channel for good.
  fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // No shutdown follows, so this text never ends. The regular send below must still be answered
  // while this connection stays open.
  send(fd, "Tpartial", 8, MSG_NOSIGNAL);
  EXPECT_TRUE(UnixSocketInstanceChannel(dir_.path()).SendToRunning("after"));
  close(fd);
  // Neither the oversized text nor the unfinished one reaches the handler.
  EXPECT_EQ(Received(), std::vector<std::string>{"after"});
}

// With the folder at 0755, Listen fails and names the folder "not private", and sending refuses as
// well.
TEST_F(InstanceChannelTest, OnlyAPrivateFolderIsUsed) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  UnixSocketInstanceChannel channel(dir_.path());
  std::string error;
  EXPECT_EQ(channel.Listen(Keep(), &error), ListenResult::kFailed);
  EXPECT_NE(error.find("not private"), std::string::npos) << error;
  EXPECT_FALSE(channel.SendToRunning("x", &error));

  // From the environment: a runtime folder that is not private is passed over for the fallback,
  // the user's own data directory (made private), never a shared folder such as /tmp.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  const std::string data_home = dir_.path() + "/data";
  ASSERT_EQ(mkdir(data_home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((data_home + "/ZORVIK").c_str(), 0755), 0);  // an older, careless install
  // Keeps both variables so they can be restored at the end. The optional tells an unset variable
  // apart from a set one.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME"})
    saved.emplace_back(
        name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  // The default constructor takes its folder from the environment. While the runtime folder is
  // private, the socket goes there.
  EXPECT_EQ(UnixSocketInstanceChannel().SocketPath(false), Path());
  // At 0750 the runtime folder is group-readable, so Listen passes it over for
  // XDG_DATA_HOME/ZORVIK.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0750), 0);
  UnixSocketInstanceChannel running;
  EXPECT_EQ(running.Listen(Keep(), &error), ListenResult::kListening) << error;
  EXPECT_EQ(running.SocketPath(false), data_home + "/ZORVIK/ZORVIK.sock");
  struct stat st {};
  ASSERT_EQ(stat((data_home + "/ZORVIK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(UnixSocketInstanceChannel().SendToRunning("via the data directory", &error)) << error;
  running.StopListening();
  EXPECT_EQ(Received(), std::vector<std::string>{"via the data directory"});
  unsetenv("XDG_RUNTIME_DIR");
  // With no runtime folder set at all, the data directory path is chosen straight away.
  EXPECT_EQ(UnixSocketInstanceChannel().SocketPath(false), data_home + "/ZORVIK/ZORVIK.sock");

  chmod(dir_.path().c_str(), 0700);
  for (const auto& [name, value] : saved) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
}

// The folder is opened to 0711 and the socket to 0666, so file permissions no longer keep other
// users out. The listener itself must drop a connection from uid 65534 without an answer, and the
// handler sees nothing.
TEST_F(InstanceChannelTest, PeersOfAnotherUserGetNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  UnixSocketInstanceChannel running(dir_.path());
  ASSERT_EQ(running.Listen(Keep()), ListenResult::kListening);
  // Open the way in, as a careless folder mode would.
  chmod(dir_.path().c_str(), 0711);
  chmod(Path().c_str(), 0666);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", Path().c_str());
  pid_t child = fork();
  if (child == 0) {
    // The group is set first, because once the user id is dropped the process may no longer change
    // its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(3);
    send(fd, "Tintruder", 9, MSG_NOSIGNAL);  // a well-formed text
    shutdown(fd, SHUT_WR);
    char answer = 0;
    // Exit codes 2 and 3 mark a failed setup step. Code 4 means an answer byte came back.
    _exit(recv(fd, &answer, 1, 0) <= 0 ? 0 : 4);  // closed (or reset) without an answer
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The private mode is restored before the assertions, so an early ASSERT return does not leave
  // the folder open.
  chmod(dir_.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Received().empty());
}

}  // namespace
}  // namespace veltrano::platform
