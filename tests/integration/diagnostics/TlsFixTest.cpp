// The TLS check's fix, end to end: against a server that speaks TLS 1.2 only (openssl s_server
// on loopback, with zorvik-sim's certificate), the client's own minimum decides whether the
// connection comes up, and the fix brings it back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "diagnostics/TlsCheck.h"
#include "foundation/HttpClient.h"
#include "foundation/SettingsStore.h"
#include "foundation/TlsPolicy.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace veltrano {
namespace {

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Serves only as a readiness probe: true when a TCP connect to the loopback port succeeds, and the
// connection is closed at once without sending anything.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

TEST(TlsFixTest, TheClientsMinimumDecidesAndTheFixRestoresTls12) {
  testing::IsolatedFoundation world;
  testing::SimProcess sim;  // for its certificate authority and server certificate
  ASSERT_TRUE(sim.Start());
  // The folder holding the simulator's CA file; the server certificate and key passed to s_server
  // are taken from the same folder.
  const std::string certs = sim.ca_path().substr(0, sim.ca_path().rfind('/'));
  const std::string openssl = platform::PosixProcessLauncher().FindProgram("openssl");
  if (openssl.empty()) GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh)";
  const int port = FreePort();
  std::string line;
  // The -tls1_2 flag limits the server to TLS 1.2, and -www makes it answer any HTTPS GET with a
  // status page, which is where the 200 status checked below comes from.
  const pid_t server = testing::SpawnAndReadFirstLine(
      {openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-tls1_2", "-www",
       "-cert", certs + "/server.pem", "-key", certs + "/server-key.pem", "-quiet"},
      200, &line);
  ASSERT_GT(server, 0) << "openssl s_server did not start";
  // Polls at most 100 times at 50 ms, about five seconds; the assertion after the loop decides
  // whether the server ever listened.
  for (int i = 0; i < 100 && !Accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Accepts(port)) << "openssl s_server does not listen";
  // Makes the client trust the simulator's CA, so the server certificate it signed verifies.
  setenv(kExtraCaFileVariable, sim.ca_path().c_str(), 1);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  // Each call builds a new client, so nothing carries over between fetches; it returns 0 on
  // success and sets status.
  auto fetch = [&](uint32_t& status) {
    CHttpClient client(5000, 5000);
    std::string body;
    return client.GetRequest(url, body, status);
  };

  uint32_t status = 0;
  EXPECT_EQ(fetch(status), 0u);
  EXPECT_EQ(status, 200u);

  // Raising the client's own minimum to 1.3 is the only change between the working fetch above and
  // the failing one.
  ASSERT_TRUE(SetSettingPlainString(kTlsMinimumSetting, "1.3"));
  EXPECT_NE(fetch(status), 0u);  // the handshake fails: the server offers TLS 1.2 only
  // Given failure code 12157, the check must find TLS 1.2 switched off and offer the fix.
  const TlsCheckDecision decision = CheckTlsAfterFailure(12157);
  EXPECT_TRUE(decision.tls12_off);
  EXPECT_TRUE(decision.offer_fix);

  EXPECT_TRUE(ApplyTlsFix());
  EXPECT_EQ(fetch(status), 0u);
  EXPECT_EQ(status, 200u);
  EXPECT_FALSE(CheckTlsAfterFailure(12157).tls12_off);

  // Clears the variable so later tests in the same process do not trust the simulator's CA, then
  // stops the server.
  unsetenv(kExtraCaFileVariable);
  testing::StopChild(server, 3000, "openssl s_server");
}

}  // namespace
}  // namespace veltrano
