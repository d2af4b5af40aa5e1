// The helper daemon as its callers meet it: who may call (by the peer's credentials), what a
// broken, oversize or half-sent request gets (the daemon keeps serving), and the methods that
// must refuse what is not theirs to do.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "HelperHost.h"
#include "TempDir.h"
#include "platform/HResults.h"
#include "platform/linux/HelperConnection.h"
#include "platform/linux/HelperWire.h"
#include "platform/linux/LinuxServiceControl.h"
#include "platform/linux/SocketTunnelHelper.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// Each test talks to its own helper daemon with a 300 ms request time limit inside a private
// network, or is skipped when HelperTestsUnavailable gives a reason. client_ is the typed client
// the method tests call through.
class HelperCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testing::HelperTestsUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    network_.emplace();
    ASSERT_TRUE(network_->ok());
    // The 300 ms limit is what the half-sent request test waits out.
    ASSERT_TRUE(helper_.Start({"--request-timeout", "300"})) << helper_.LogText();
    client_.emplace(helper_.socket_path());
  }

  // A raw connection to the daemon.
  int Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strncpy leaves the last byte of the zeroed address alone, so the path stays terminated even
    // when it is cut short.
    std::strncpy(address.sun_path, helper_.socket_path().c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed connect closes the socket and answers -1, so callers only check for a negative
    // value.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // The HRESULT of the answer to `bytes`, or nullopt when the daemon closed without one.
  std::optional<int32_t> AnswerTo(const std::string& bytes) {
    const int fd = Connect();
    if (fd < 0) return std::nullopt;
    // MSG_NOSIGNAL keeps a daemon that has already closed from raising SIGPIPE in the test. The
    // send result is not checked because only the answer matters.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::vector<std::string> fields;
    // Waits up to 3 s for one answer frame no larger than kHelperMaxAnswer. The first field is
    // parsed as a 64-bit integer and narrowed, so signed or unsigned decimal text gives the same
    // int32 code.
    const int rc = platform::ReceiveFrame(fd, platform::kHelperAnswer, platform::kHelperMaxAnswer,
                                          std::chrono::steady_clock::now() + 3s, fields);
    close(fd);
    if (rc != 0) return std::nullopt;
    return static_cast<int32_t>(std::stoll(fields[0]));
  }

  // Answering 0 within 2 s shows the daemon is still serving.
  bool Pings() {
    std::vector<std::string> outputs;
    return platform::CallHelper(helper_.socket_path(), "Ping", {}, outputs, 2s) == 0;
  }

  std::optional<testing::PrivateNetwork> network_;
  testing::HelperDaemon helper_;
  std::optional<platform::SocketTunnelHelper> client_;
};

TEST_F(HelperCallsTest, CallersAreCheckedByTheirCredentials) {
  struct Caller {
    const char* who;
    std::string command_prefix;
    const char* answer;
  };
  const std::string call =
      testing::HelperBinaryPath() + " --socket " + helper_.socket_path() + " --call Ping";
  // Each caller runs the helper binary's --call Ping under setpriv, and the first output line is
  // compared. Root and a member of group 1 get success; a user with cleared groups gets the third
  // code.
  const Caller callers[] = {
      {"root", "", "0x00000000"},
      // The daemon's group ("daemon" in the test) as a supplementary group.
      {"group member", "setpriv --reuid 65534 --regid 65534 --groups 1 ", "0x00000000"},
      {"another user", "setpriv --reuid 65534 --regid 65534 --clear-groups ", "0x80070005"},
  };
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.who);
    const std::string output = testing::RunShell(caller.command_prefix + call + " 2>&1");
    EXPECT_EQ(output.substr(0, output.find('\n')), caller.answer) << output;
  }
  // The refusal is logged with the caller's uid.
  EXPECT_NE(helper_.LogText().find("Refused a caller: uid 65534"), std::string::npos);
}

TEST_F(HelperCallsTest, BrokenRequestsGetAnErrorAndTheDaemonKeepsServing) {
  // Each broken frame starts from a valid Ping request with some bytes overwritten.
  std::string oversize = platform::EncodeHelperFrame(platform::kHelperRequest, {"Ping"});
  oversize[8] = 0;
  oversize[9] = 0;
  oversize[10] = 0x20;  // 2 MiB stated
  std::string other_version = platform::EncodeHelperFrame(platform::kHelperRequest, {"Ping"});
  // Byte 4 set to 9 gives a version the daemon does not accept.
  other_version[4] = 9;
  std::string bad_field = platform::EncodeHelperFrame(platform::kHelperRequest, {"Ping"});
  bad_field[12] = 100;  // the field is longer than the payload
  struct Case {
    const char* what;
    std::string bytes;
    int32_t answer;
  } cases[] = {
      {"garbage", "GET / HTTP/1.0\r\n\r\n", platform::kHrInvalidData},
      {"oversize", oversize, static_cast<int32_t>(0x8007006F)},
      {"another version", other_version, platform::kHrNotSupported},
      {"a field past the end", bad_field, platform::kHrInvalidData},
      {"an answer instead of a request",
       platform::EncodeHelperFrame(platform::kHelperAnswer, {"0"}), platform::kHrInvalidData},
      {"an unknown method", platform::EncodeHelperFrame(platform::kHelperRequest, {"Format"}),
       platform::kHrNotImplemented},
      {"too many arguments",
       platform::EncodeHelperFrame(platform::kHelperRequest, {"StopDataPath", "x"}),
       platform::kHrInvalidArg},
  };
  // After every broken request the daemon must still answer a Ping, so one bad caller never ends
  // the service.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AnswerTo(c.bytes), c.answer);
    EXPECT_TRUE(Pings());
  }
}

TEST_F(HelperCallsTest, AHalfSentRequestHoldsUpNobodyAndIsDropped) {
  const std::string whole = platform::EncodeHelperFrame(platform::kHelperRequest, {"Ping"});
  const int slow = Connect();
  ASSERT_GE(slow, 0);
  // Only 7 bytes of the frame are sent, so the daemon is left waiting for the rest.
  ASSERT_EQ(send(slow, whole.data(), 7, MSG_NOSIGNAL), 7);
  // Served while the slow caller waits.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Pings());
  // The 250 ms bound is below the 300 ms request limit, so the Ping must be served alongside the
  // unfinished request, not after it is dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
  // Dropped at the request time limit (300 ms here) without an answer.
  char byte;
  timeval wait{3, 0};
  setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  // recv returns 0 when the daemon closes the connection without an answer. The 3 s receive
  // timeout bounds the wait.
  EXPECT_EQ(recv(slow, &byte, 1, 0), 0);
  close(slow);
  // A caller that goes away half-way is forgotten too.
  const int gone = Connect();
  ASSERT_GE(gone, 0);
  // One byte short, then the connection is closed.
  send(gone, whole.data(), whole.size() - 1, MSG_NOSIGNAL);
  close(gone);
  EXPECT_TRUE(Pings());
}

TEST_F(HelperCallsTest, RunCommandRunsOnlyTheProgramsOwnCommands) {
  // Commands outside the helper's own set are refused with kHrAccessDenied, including an empty one
  // and one with a second command chained on.
  for (const char* command : {"rm -rf /", "ipconfig /flushdns; id", "cmd.exe /C whoami", ""}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client_->RunCommand(command), platform::kHrAccessDenied);
  }
  EXPECT_NE(helper_.LogText().find("RunCommand refused for uid 0"), std::string::npos);
  // The resolver cache flush is one of them (nothing to flush without resolvectl).
  EXPECT_GE(client_->RunCommand("ipconfig /flushdns"), 0);
}

TEST_F(HelperCallsTest, DelFileDeletesOnlyFilesOfTheHelpersOwnFolders) {
  testing::TempDir outside;
  const std::string victim = outside.File("victim");
  testing::WriteFileBytes(victim, "keep");
  const std::string own = helper_.state_dir() + "/old.log";
  testing::WriteFileBytes(own, "x");
  const std::string link = helper_.log_dir() + "/link";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // Refused paths: a file outside the helper's folders, a path that climbs out with .., a symlink
  // in the log folder pointing outside, a file that does not exist, the folder itself, and a
  // relative path.
  const std::string refused[] = {
      victim,
      helper_.state_dir() + "/../helper.log",
      link,
      helper_.state_dir() + "/made.state",
      helper_.state_dir(),
      "relative/path",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client_->DelFile(path), platform::kHrAccessDenied);
  }
  // The symlink's target is intact.
  EXPECT_EQ(testing::ReadFileBytes(victim), "keep");
  EXPECT_EQ(client_->DelFile(own), 0);
  struct stat info;
  // stat failing shows the helper's own file was really removed.
  EXPECT_NE(stat(own.c_str(), &info), 0);
  EXPECT_NE(helper_.LogText().find("DelFile refused"), std::string::npos);
}

TEST_F(HelperCallsTest, ConnectionConfigurationIsRootOnlyAndItsTokenIsNeverLogged) {
  ASSERT_EQ(client_->SaveConnectionConfig("203.0.113.10", 7, 8, 10086, "secret-token-42", "SN1",
                                          "203.0.113.11", ""),
            0);
  const std::string path = helper_.state_dir() + "/connectionConfig.conf";
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Mode 0600; the token is in the file but must not appear in the log.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(testing::ReadFileBytes(path).find("token=secret-token-42\n"), std::string::npos);
  EXPECT_EQ(helper_.LogText().find("secret-token-42"), std::string::npos);
  // A value that would add a line of its own is refused.
  EXPECT_EQ(client_->SaveConnectionConfig("203.0.113.10\ntoken=x", 7, 8, 10086, "t", "SN1", "", ""),
            platform::kHrInvalidArg);
}

TEST_F(HelperCallsTest, NetworkReportLandsInTheCallersFile) {
  testing::TempDir bundle;
  const std::string report = bundle.File("netctl.log");
  // The report goes to the path the caller names. It holds routes and addresses from the private
  // network, plus a datapath section reading "not running".
  ASSERT_EQ(client_->ProduceNetctlLog("/opt/zorvik/netctl", report), 0);
  const std::string text = testing::ReadFileBytes(report);
  EXPECT_NE(text.find("---------routes of every table---------"), std::string::npos);
  EXPECT_NE(text.find("default via 10.200.0.1 dev wan0"), std::string::npos) << text;
  EXPECT_NE(text.find("10.200.0.2/24"), std::string::npos);
  EXPECT_NE(text.find("---------datapath---------\nnot running"), std::string::npos);
}

TEST_F(HelperCallsTest, WindowsOnlyRepairsChangeNothingAndForeignServicesAreRefused) {
  EXPECT_EQ(client_->AutoFixL2TPRegistry(), 0);
  EXPECT_EQ(client_->RestartService("RasMan"), 0);
  // RestartService accepts RasMan but refuses other names, including one carrying a shell command.
  EXPECT_EQ(client_->RestartService("ssh"), platform::kHrAccessDenied);
  EXPECT_EQ(client_->RestartService("zorvik-helper.service; reboot"), platform::kHrAccessDenied);
  int32_t index = -1;
  std::string message;
  // With no hotspot, the index is 0 and the message is "none".
  EXPECT_EQ(client_->GetHotspotIfIndex(index, "", message), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(message, "none");
}

TEST_F(HelperCallsTest, TheServiceCheckSeesTheHelperWhileItAnswers) {
  // Built on the daemon's socket path, so TunnelHelperService reads Running while the daemon
  // answers and Stopped once it has stopped.
  platform::LinuxServiceControl services(helper_.socket_path());
  EXPECT_EQ(services.QueryState("TunnelHelperService"), platform::ServiceState::Running);
  // Windows services without a counterpart pass their checks; unknown ones do not exist.
  EXPECT_EQ(services.QueryState("BFE"), platform::ServiceState::Running);
  platform::ServiceError error;
  // Returns false for an unknown service and sets the error code to kErrorServiceDoesNotExist.
  EXPECT_FALSE(services.QueryState("Spooler", &error));
  EXPECT_EQ(error.code, platform::kErrorServiceDoesNotExist);
  ASSERT_TRUE(helper_.Stop());
  EXPECT_EQ(services.QueryState("TunnelHelperService"), platform::ServiceState::Stopped);
}

}  // namespace
}  // namespace veltrano
