// ICMP echo through the real sockets, to 127.0.0.1 only. Which socket a process may open
// depends on the machine (net.ipv4.ping_group_range, CAP_NET_RAW); each one that opens must get
// its answers, and the report says which failure it met when none opens.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "PingReportText.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "diagnostics/NetworkReport.h"
#include "foundation/TextEncoding.h"
#include "platform/linux/SocketIcmpEcho.h"

namespace veltrano {
namespace {

using platform::SocketIcmpEcho;

TEST(IcmpEchoTest, EachSocketThatOpensGetsItsAnswersFromLoopback) {
  int opened = 0;
  for (SocketIcmpEcho::Kind kind : {SocketIcmpEcho::Kind::kDatagram, SocketIcmpEcho::Kind::kRaw}) {
    SocketIcmpEcho icmp(kind);
    uint32_t error = 0;
    std::unique_ptr<platform::IcmpSession> session = icmp.Open(error);
    if (!session) {
      EXPECT_NE(error, 0u);
      continue;
    }
    ++opened;
    for (int i = 0; i < 3; ++i) {
      const platform::IcmpEchoReply reply =
          session->Echo("127.0.0.1", "Data Buffer", std::chrono::milliseconds(1000));
      EXPECT_EQ(reply.status, platform::kIpSuccess) << static_cast<int>(kind);
      EXPECT_EQ(reply.from, "127.0.0.1");
      EXPECT_LT(reply.round_trip_ms, 1000u);
    }
  }
  if (opened == 0) GTEST_SKIP() << "this process may open neither ICMP socket";
}

TEST(IcmpEchoTest, TheReportAgainstLoopback) {
  testing::IsolatedFoundation world;
  testing::TempDir dir;
  const std::string path = dir.File("network.log");
  SocketIcmpEcho icmp;
  uint32_t error = 0;
  const bool can_ping = icmp.Open(error) != nullptr;
  EXPECT_EQ(WriteNetworkReport(PingTarget{"127.0.0.1", false}, path), can_ping);
  const std::string text = Utf16LeBytesToUtf8(testing::ReadFileBytes(path).substr(2));
  if (!can_ping) {
    // Neither socket: the report says so as the Windows program's report did.
    EXPECT_EQ(text,
              "\nFailed to call IcmpCreateFile with error code " + std::to_string(error) + "\n");
    return;
  }
  const std::string reply = "Reply from 127.0.0.1: bytes=32 time=N ms\n";
  EXPECT_EQ(WithoutTimes(text),
            "\nPinging 127.0.0.1 with 32 bytes of data:\n" + reply + reply + reply);
}

}  // namespace
}  // namespace veltrano
