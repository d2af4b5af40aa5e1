/*
 * Tests the dispatch socket client against FakeDispatch, an in-process Unix-socket server that
 * records each request's raw bytes and answers through a function the test supplies. Each test
 * points a DispatchPipe at the fake's path, sends requests, then checks the return codes, the
 * recorded bytes and how many connections the server accepted or saw closed. Both directions use
 * an 8-byte header of two little-endian 32-bit words, command or status and then the total length
 * including the header, followed by text. The last tests check how the socket's location comes
 * from environment variables and folder permissions.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "engine/DispatchPipe.h"
#include "platform/DispatchSocketPath.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes the least significant byte first, so 17 becomes the bytes 0x11, 0, 0, 0.
std::string Le32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// Reverses Le32 over the four bytes starting at `at`, which the caller must keep within the
// string. Each char is cast to unsigned char first so that bytes of 0x80 and above do not
// sign-extend into the higher bits.
uint32_t ReadLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// An answer as the dispatch frames it: status word, total length, text.
std::string Framed(uint32_t status, const std::string& text) {
  // The length word counts the header as well: the 10 bytes of "State: UP\n" give a length of 18.
  return Le32(status) + Le32(static_cast<uint32_t>(8 + text.size())) + text;
}

// A dispatch on a socket in a private folder. Every request's raw bytes are kept; `reply`
// decides the answer's raw bytes (nullopt: never answer). Each connection is served on its
// own thread, so a connection that is never answered does not hold up the next one.
class FakeDispatch {
 public:
  using Reply =
      std::function<std::optional<std::string>(uint32_t command, const std::string& text)>;

  // The socket is bound and listening before the acceptor thread starts, so a DispatchPipe built
  // right after the constructor returns can connect at once.
  explicit FakeDispatch(Reply reply) : reply_(std::move(reply)) {
    chmod(dir_.path().c_str(), 0700);
    path_ = dir_.File("d.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listen_fd_, 8), 0);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters. Setting stopping_ and shutting down the listening socket makes the blocked
  // accept4 fail, so AcceptLoop returns and can be joined. Only then does connections_ stop
  // growing, and shutting down each open connection wakes any Serve blocked in read so its thread
  // can be joined.
  ~FakeDispatch() {
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    close(listen_fd_);
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : connections_) thread.join();
  }

  const std::string& path() const { return path_; }
  // Ends each connection right after its first answer.
  void HangUpAfterAnswer() { hang_up_ = true; }

  // Returns a copy taken under the lock, because Serve threads append to requests_ concurrently.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int Connections() const { return connections_count_; }
  // Connections the client closed (the server saw the end of the stream).
  int Closed() const { return closed_count_; }

 private:
  // accept4 fails once the destructor shuts down the listening socket, which ends the loop. The
  // lock guards open_fds_ and connections_, which Serve and the destructor also use.
  void AcceptLoop() {
    while (!stopping_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_count_;
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Loops over short reads. It returns false on end of stream (a read of 0) or on an error, and
  // Serve treats both as the peer closing.
  static bool ReadAll(int fd, char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = read(fd, out + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one framed request at a time: the 8-byte header, then total - 8 bytes of text, with the
  // second read skipped when the request is exactly 8 bytes. A nullopt reply sends nothing and
  // goes back to reading, so the client only sees silence. MSG_NOSIGNAL stops a send to a closed
  // peer from raising SIGPIPE.
  void Serve(int fd) {
    for (;;) {
      std::string header(8, '\0');
      if (!ReadAll(fd, header.data(), 8)) break;
      uint32_t total = ReadLe32(header, 4);
      std::string text(total - 8, '\0');
      if (total > 8 && !ReadAll(fd, text.data(), text.size())) break;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(header + text);
      }
      std::optional<std::string> answer = reply_(ReadLe32(header, 0), text);
      if (answer && send(fd, answer->data(), answer->size(), MSG_NOSIGNAL) < 0) break;
      // With HangUpAfterAnswer set, the connection closes after one answer. If that answer is
      // shorter than its length word, the client sees the stream end partway through it.
      if (hang_up_) break;
    }
    // Counted however the loop ended. The fd is erased and closed under the same lock the
    // destructor holds while it shuts down open_fds_, so the destructor never shuts down a number
    // that has already been closed.
    ++closed_count_;
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    close(fd);
  }

  testing::TempDir dir_;
  std::string path_;
  Reply reply_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hang_up_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::atomic<int> connections_count_{0};
  std::atomic<int> closed_count_{0};
};

// Polls every 2 ms for up to 5 s, then checks once more after the deadline so that a condition met
// right at the end still counts. It is used where the server's view lags the client's, such as
// counting closed connections.
template <class Pred>
bool WaitUntil(Pred done) {
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Five commands go over one connection. The test expects a negative hotspot index to be sent as
// ifindex=0.
TEST(DispatchPipe, RequestsAreFramedByteForByte) {
  FakeDispatch dispatch([](uint32_t command, const std::string&) -> std::optional<std::string> {
    if (command == kDispatchGetHotspot) return Framed(0, "ifindex=42\nmore=1\n");
    return Framed(0, command == kDispatchStatus ? "State: UP\n" : "");
  });
  DispatchPipe pipe(dispatch.path());

  std::string status;
  ASSERT_EQ(pipe.QueryStatus(status), 0);
  EXPECT_EQ(status, "State: UP\n");
  ASSERT_EQ(pipe.StopDatapath(), 0);
  ASSERT_EQ(pipe.SetHotspotIfIndex(7), 0);
  ASSERT_EQ(pipe.SetHotspotIfIndex(-3), 0);
  int32_t index = -1;
  ASSERT_EQ(pipe.GetHotspotIfIndex(index), 0);
  EXPECT_EQ(index, 42);

  std::vector<std::string> requests = dispatch.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], std::string("\x00\x02\x10\x00\x08\x00\x00\x00", 8));
  EXPECT_EQ(requests[1], std::string("\x00\x04\x1D\x00\x08\x00\x00\x00", 8));
  // The length word is 8 plus the text length: "ifindex=7" has 9 bytes, so the word is 17.
  EXPECT_EQ(requests[2], std::string("\x00\x04\x1B\x00\x11\x00\x00\x00", 8) + "ifindex=7");
  EXPECT_EQ(requests[3], std::string("\x00\x04\x1B\x00\x11\x00\x00\x00", 8) + "ifindex=0");
  EXPECT_EQ(requests[4], std::string("\x00\x04\x1C\x00\x08\x00\x00\x00", 8));
  // One handle for the whole sequence.
  EXPECT_EQ(dispatch.Connections(), 1);
}

// An answer with no '=' is rejected, and the out value is reset to 0 rather than left at 5.
TEST(DispatchPipe, HotspotAnswerWithoutEqualsSignIsInvalid) {
  FakeDispatch dispatch([](uint32_t, const std::string&) -> std::optional<std::string> {
    return Framed(0, "no index here\n");
  });
  DispatchPipe pipe(dispatch.path());
  int32_t index = 5;
  EXPECT_EQ(pipe.GetHotspotIfIndex(index), kDispatchInvalidData);
  EXPECT_EQ(index, 0);
}

// After a refusal the pipe drops its handle, so the server sees end of stream (Closed becomes 1),
// and the next request connects again (Connections becomes 2). The out text is cleared rather than
// left as "stale".
TEST(DispatchPipe, RefusalIsMinus5048AndTheNextRequestReopens) {
  std::atomic<int> calls{0};
  FakeDispatch dispatch([&](uint32_t, const std::string&) -> std::optional<std::string> {
    // The first answer is a refusal (non-zero first byte), with text that must not be read as
    // the next answer.
    if (calls++ == 0) return Framed(0x01, "refused");
    return Framed(0, "State: CONNECTED\n");
  });
  DispatchPipe pipe(dispatch.path());

  std::string text = "stale";
  EXPECT_EQ(pipe.QueryStatus(text), kDispatchErrorAnswer);
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_TRUE(WaitUntil([&] { return dispatch.Closed() == 1; }));

  ASSERT_EQ(pipe.QueryStatus(text), 0);
  EXPECT_EQ(text, "State: CONNECTED\n");
  EXPECT_EQ(dispatch.Connections(), 2);
}

// With a 64 KiB bound, an answer three message buffers long is read in full. A length word of 64
// KiB + 9 is over the bound and gives kDispatchMoreData. A length of 4, below the header's own 8,
// gives kDispatchInvalidData. Both close the handle, so the last request opens the third
// connection.
TEST(DispatchPipe, AnswersGrowTheBufferUpToTheBound) {
  const std::string big(3 * DispatchPipe::kMessageSize, 'x');
  FakeDispatch dispatch([&](uint32_t, const std::string& text) -> std::optional<std::string> {
    if (text == "big") return Framed(0, big);
    if (text == "huge") return Le32(0) + Le32(64 * 1024 + 9);  // announces more than allowed
    if (text == "short") return Le32(0) + Le32(4);             // shorter than its own header
    return Framed(0, std::string("a\0b", 3));
  });
  DispatchPipe pipe(dispatch.path(), DispatchPipe::kWait, 64 * 1024);

  std::string answer;
  ASSERT_EQ(pipe.Request(kDispatchStatus, "big", answer), 0);
  EXPECT_EQ(answer, big);
  EXPECT_EQ(pipe.Request(kDispatchStatus, "huge", answer), kDispatchMoreData);
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(pipe.Request(kDispatchStatus, "short", answer), kDispatchInvalidData);
  EXPECT_FALSE(pipe.IsOpen());
  // The text ends at its first NUL, as the dispatch's C strings do.
  ASSERT_EQ(pipe.Request(kDispatchStatus, "nul", answer), 0);
  EXPECT_EQ(answer, "a");
  EXPECT_EQ(dispatch.Connections(), 3);

  // The product's bound.
  EXPECT_EQ(DispatchPipe::kMaxAnswerSize, 1024u * 1024u);
}

// 4088 text bytes plus the 8-byte header fill 4096 exactly and are sent. One more byte is refused
// before anything is written, which the single recorded request shows.
TEST(DispatchPipe, RequestTextMustFitTheMessageBuffer) {
  FakeDispatch dispatch([](uint32_t, const std::string& text) -> std::optional<std::string> {
    return Framed(0, std::to_string(text.size()));
  });
  DispatchPipe pipe(dispatch.path());
  std::string answer;
  ASSERT_EQ(pipe.Request(kDispatchStatus, std::string(4096 - 8, 'a'), answer), 0);
  EXPECT_EQ(answer, "4088");
  EXPECT_EQ(pipe.Request(kDispatchStatus, std::string(4096 - 7, 'a'), answer),
            kDispatchInvalidParameter);
  EXPECT_EQ(dispatch.Requests().size(), 1u);
}

// The reply returns nullopt, so the server stays silent until the 150 ms wait runs out and the
// pipe drops the handle. Clearing `silent` lets the second connection get an answer.
TEST(DispatchPipe, SilentDispatchTimesOutAfterTheWaitAndIsReopened) {
  std::atomic<bool> silent{true};
  FakeDispatch dispatch([&](uint32_t, const std::string&) -> std::optional<std::string> {
    if (silent) return std::nullopt;
    return Framed(0, "State: UP\n");
  });
  DispatchPipe pipe(dispatch.path(), 150ms);

  std::string answer;
  auto start = Clock::now();
  EXPECT_EQ(pipe.QueryStatus(answer), kDispatchTimeout);
  auto took = Clock::now() - start;
  EXPECT_GE(took, 100ms);  // waited (poll rounds to whole milliseconds)
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(pipe.IsOpen());

  silent = false;
  ASSERT_EQ(pipe.QueryStatus(answer), 0);
  EXPECT_EQ(answer, "State: UP\n");
  EXPECT_EQ(dispatch.Connections(), 2);

  // The product waits 3000 ms.
  EXPECT_EQ(ProcessDispatchPipe().wait(), 3000ms);
}

// The answer's length word says 100 bytes, but only 8 + 9 arrive before the server closes the
// connection.
TEST(DispatchPipe, DispatchThatHangsUpMidAnswerIsABrokenPipe) {
  FakeDispatch dispatch([](uint32_t, const std::string&) -> std::optional<std::string> {
    return Le32(0) + Le32(100) + "only part";
  });
  dispatch.HangUpAfterAnswer();
  DispatchPipe pipe(dispatch.path());
  std::string answer;
  EXPECT_EQ(pipe.QueryStatus(answer), kDispatchBrokenPipe);
  EXPECT_FALSE(pipe.IsOpen());
}

// No socket file exists at the path, so both an explicit Open and a request report not found.
TEST(DispatchPipe, NothingListeningIsNotFound) {
  testing::TempDir dir;
  DispatchPipe pipe(dir.File("absent.sock"), 200ms);
  std::string answer;
  EXPECT_EQ(pipe.Open(), kDispatchNotFound);
  EXPECT_EQ(pipe.QueryStatus(answer), kDispatchNotFound);
}

// Four threads each send 50 requests through one pipe. Every answer must echo its own text, which
// holds only if no request and answer pair is interleaved with another thread's. 200 recorded
// requests on a single connection show that the threads share one handle.
TEST(DispatchPipe, ConcurrentRequestsAreSerialised) {
  FakeDispatch dispatch([](uint32_t, const std::string& text) -> std::optional<std::string> {
    return Framed(0, "echo:" + text);
  });
  DispatchPipe pipe(dispatch.path());
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string text = "ifindex=" + std::to_string(t * 1000 + i);
        std::string answer;
        if (pipe.Request(kDispatchSetHotspot, text, answer) != 0 || answer != "echo:" + text)
          ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(dispatch.Requests().size(), 200u);
  EXPECT_EQ(dispatch.Connections(), 1);
}

// Environment variables for one test.
class ScopedEnv {
 public:
  // Saves any earlier value so the destructor can restore it, or unset the variable if there was
  // none. A null value unsets the variable for the scope. name_ keeps the pointer as given, so
  // that string must outlive this object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The user's variable wins outright and is flagged as chosen. With it unset, a runtime folder with
// mode 0700 holds the socket. Once that folder is opened to others with 0755, the per-user folder
// under /tmp is used instead.
TEST(DispatchPipe, SocketLocation) {
  testing::TempDir dir;
  chmod(dir.path().c_str(), 0700);
  {
    ScopedEnv chosen(platform::kDispatchSocketVariable, "/somewhere/d.sock");
    platform::DispatchSocketLocation location = platform::DispatchSocket();
    EXPECT_EQ(location.path, "/somewhere/d.sock");
    EXPECT_TRUE(location.chosen_by_user);
  }
  ScopedEnv unset(platform::kDispatchSocketVariable, nullptr);
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    platform::DispatchSocketLocation location = platform::DispatchSocket();
    EXPECT_EQ(location.path, dir.path() + "/ZORVIK-dispatch.sock");
    EXPECT_FALSE(location.chosen_by_user);
  }
  {
    // A runtime folder others may enter is not used.
    chmod(dir.path().c_str(), 0755);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(platform::DispatchSocket().path,
              "/tmp/ZORVIK-" + std::to_string(geteuid()) + "/ZORVIK-dispatch.sock");
    EXPECT_FALSE(platform::IsPrivateFolder(dir.path()));
  }
}

// A DispatchPipe built with no arguments uses the platform's location. With the runtime folder
// passed over, Open is expected to deny access. The test skips when the /tmp fallback already
// exists, because the outcome would then depend on that folder.
TEST(DispatchPipe, DefaultLocationInASharedFolderIsRefused) {
  testing::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  ScopedEnv unset(platform::kDispatchSocketVariable, nullptr);
  // Not private: the runtime folder is passed over for /tmp/ZORVIK-<uid>; make that one
  // unusable for this test only when it does not exist yet.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  std::string fallback = "/tmp/ZORVIK-" + std::to_string(geteuid());
  struct stat info;
  if (lstat(fallback.c_str(), &info) == 0) GTEST_SKIP() << fallback << " exists on this host";
  DispatchPipe pipe;  // the platform's location
  EXPECT_EQ(pipe.Open(), kDispatchAccessDenied);
}

}  // namespace
}  // namespace veltrano
