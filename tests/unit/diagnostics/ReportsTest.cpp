// The bundle's own reports: the connection report and the network report (with ICMP faked at
// the platform's edge; the real sockets are exercised by the integration tests).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "diagnostics/ConnectionReport.h"
#include "diagnostics/NetworkReport.h"
#include "engine/EngineState.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano {
namespace {

using testing::ReadFileBytes;

// Answers each echo from a script; an empty script times out.
class ScriptedIcmp : public platform::IcmpEcho {
 public:
  // Handed out front first, one per echo.
  std::deque<platform::IcmpEchoReply> replies;
  // When non-zero, Open reports this code and makes no session.
  uint32_t open_error = 0;
  // Every echo's address and payload are recorded, whether or not a reply was scripted.
  std::vector<std::string> sent_to;
  std::vector<std::string> payloads;

  std::unique_ptr<platform::IcmpSession> Open(uint32_t& error) override {
    error = open_error;
    if (open_error) return nullptr;
    return std::make_unique<Session>(*this);
  }

 private:
  // Holds a reference to its ScriptedIcmp, so it must not outlive it.
  class Session : public platform::IcmpSession {
   public:
    explicit Session(ScriptedIcmp& owner) : owner_(owner) {}
    platform::IcmpEchoReply Echo(const std::string& address, const std::string& payload,
                                 std::chrono::milliseconds) override {
      owner_.sent_to.push_back(address);
      owner_.payloads.push_back(payload);
      if (owner_.replies.empty()) return {platform::kIpRequestTimedOut, {}, 0};
      platform::IcmpEchoReply reply = owner_.replies.front();
      owner_.replies.pop_front();
      return reply;
    }

   private:
    ScriptedIcmp& owner_;
  };
};

class ReportsTest : public ::testing::Test {
 protected:
  // Held through a pointer so that TearDown ends the scope before resetting the engine state.
  void SetUp() override {
    platform::Platform p;
    p.icmp_echo = &icmp_;
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
  }
  // The connection step and mode are engine state that the tests change, so they go back to
  // disconnected and zero.
  void TearDown() override {
    scope_.reset();
    SetConnectionStep(ConnectionStep::Disconnected);
    Engine().connection_mode = 0;
  }
  // The report as text; the byte-order mark must open it, exactly once.
  std::string Report() {
    const std::string bytes = ReadFileBytes(path_);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    const std::string text = Utf16LeBytesToUtf8(bytes.substr(2));
    // Besides the UTF-8 mark, no NUL character may survive the conversion.
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    return text;
  }

  testing::IsolatedFoundation world_;
  testing::TempDir dir_;
  ScriptedIcmp icmp_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  // Built from dir_, which is declared before it.
  const std::string path_ = dir_.File("network.log");
};

TEST_F(ReportsTest, ConnectionReportByStepAndMode) {
  SetSettingString("GatewayIp", "198.51.100.7");
  struct Case {
    ConnectionStep step;
    ConnectionMode mode;
    const char* text;
    bool native;
  };
  // Disconnected and Connecting both read "Not connected" with no mode line. Intranet gives an
  // empty mode line and, like VCPE, adds the GatewayIp setting as server IP.
  const Case cases[] = {
      {ConnectionStep::Disconnected, ConnectionMode::Native, "Connection Status: Not connected\n",
       false},
      {ConnectionStep::Connecting, ConnectionMode::Native, "Connection Status: Not connected\n",
       false},
      {ConnectionStep::Connected, ConnectionMode::Native,
       "Connection Mode : NATIVE\nConnection Status: Connected\n", true},
      {ConnectionStep::Connected, ConnectionMode::Vcpe,
       "Connection Mode : VCPE\nConnection Status: Connected\nServer IP:198.51.100.7\n", false},
      {ConnectionStep::Connected, ConnectionMode::Intranet,
       "\nConnection Status: Connected\nServer IP:198.51.100.7\n", false},
  };
  for (const Case& c : cases) {
    SetConnectionStep(c.step);
    Engine().connection_mode = static_cast<uint32_t>(c.mode);
    // native starts opposite to the expected value, so each case shows that ConnectionReportText
    // sets it. It is true only when connected in native mode.
    bool native = !c.native;
    EXPECT_EQ(ConnectionReportText(native), c.text);
    EXPECT_EQ(native, c.native);
  }
  // Appended as UTF-16LE without a byte-order mark.
  SetConnectionStep(ConnectionStep::Connected);
  Engine().connection_mode = static_cast<uint32_t>(ConnectionMode::Native);
  const std::string file = dir_.File("connection.log");
  // Each write appends and none adds a byte-order mark, so the file holds the text twice.
  EXPECT_TRUE(WriteConnectionReport(file));
  EXPECT_TRUE(WriteConnectionReport(file));
  EXPECT_EQ(ReadFileBytes(file), Utf8ToUtf16LeBytes("Connection Mode : NATIVE\nConnection Status: "
                                                    "Connected\nConnection Mode : NATIVE\n"
                                                    "Connection Status: Connected\n"));
}

TEST_F(ReportsTest, AnsweredAndUnansweredEchoes) {
  // Each target gets three echoes. The first target takes the three scripted replies, and the
  // second finds the script empty and times out three times.
  icmp_.replies = {{platform::kIpSuccess, "127.0.0.1", 3},
                   {platform::kIpRequestTimedOut, {}, 0},
                   {platform::kIpDestHostUnreachable, {}, 0}};
  // One reply out of three counts as reached; none returns false.
  EXPECT_TRUE(WriteNetworkReport(PingTarget{"127.0.0.1", false}, path_));
  EXPECT_FALSE(WriteNetworkReport(PingTarget{"127.0.0.2", false}, path_));
  EXPECT_EQ(Report(),
            "\nPinging 127.0.0.1 with 32 bytes of data:\n"
            "Reply from 127.0.0.1: bytes=32 time=3 ms\n"
            "Request timed out.\n"
            "Destination host unreachable.\n"
            "\nPinging 127.0.0.2 with 32 bytes of data:\n"
            "Request timed out.\nRequest timed out.\nRequest timed out.\n");
  ASSERT_EQ(icmp_.payloads.size(), 6u);
  // 32 bytes in all: 11 of text and 21 zero bytes.
  EXPECT_EQ(icmp_.payloads[0], std::string("Data Buffer") + std::string(21, '\0'));
}

TEST_F(ReportsTest, NamesAreResolvedFirstAndBadTargetsReported) {
  icmp_.replies = {{platform::kIpSuccess, "127.0.0.1", 0}};
  // The name is resolved before pinging and shown with its address. Only one reply is scripted, so
  // two echoes time out.
  EXPECT_TRUE(WriteNetworkReport(PingTarget{"localhost", true}, path_));
  // A label over 63 characters: the resolver refuses it locally, nothing is asked of a server.
  const std::string bad_name = std::string(64, 'q') + ".invalid";
  EXPECT_FALSE(WriteNetworkReport(PingTarget{bad_name, true}, path_));
  // Text that isn't a dotted address is refused without an echo.
  EXPECT_FALSE(WriteNetworkReport(PingTarget{"not-an-address", false}, path_));
  // A failing Open is reported with its error code and sends nothing.
  icmp_.open_error = 13;
  EXPECT_FALSE(WriteNetworkReport(PingTarget{"127.0.0.1", false}, path_));
  EXPECT_EQ(Report(),
            "\nPinging localhost [127.0.0.1] with 32 bytes of data:\n"
            "Reply from 127.0.0.1: bytes=32 time=0 ms\n"
            "Request timed out.\nRequest timed out.\n"
            "\nCan not resolve domain " +
                bad_name + "\n" +
                "\nInvalid IP addr not-an-address in diagnosis\n"
                "\nFailed to call IcmpCreateFile with error code 13\n");
  // All three echoes come from the localhost run; the failed targets sent none.
  EXPECT_EQ(icmp_.sent_to, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
}

TEST_F(ReportsTest, ReportAddressParsing) {
  // The first octet lands in the lowest byte. Names and empty text give 0, the same as 0.0.0.0.
  EXPECT_EQ(ParseReportAddress("127.0.0.1"), 0x0100007Fu);
  EXPECT_EQ(ParseReportAddress("8.8.8.8"), 0x08080808u);
  EXPECT_EQ(ParseReportAddress("0.0.0.0"), 0u);
  EXPECT_EQ(ParseReportAddress("example.com"), 0u);
  EXPECT_EQ(ParseReportAddress(""), 0u);
}

TEST_F(ReportsTest, TargetsComeFromTheSettingsInTheirOrder) {
  std::vector<PingTarget> targets = NetworkCheckTargets();
  // Default settings give four targets: an address, two names, then an address.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].target, "114.114.114.114");
  EXPECT_EQ(targets[3].target, "8.8.8.8");
  EXPECT_FALSE(targets[0].is_name);
  EXPECT_TRUE(targets[1].is_name);
  EXPECT_TRUE(targets[2].is_name);
  EXPECT_FALSE(targets[3].is_name);
  // DiagnosisPingAddress1 fills slot 0 and DiagnosisPingDomain2 fills slot 2, so each setting
  // keeps its place in the order.
  SetSettingPlainString("DiagnosisPingDomain2", "localhost");
  SetSettingPlainString("DiagnosisPingAddress1", "127.0.0.1");
  targets = NetworkCheckTargets();
  EXPECT_EQ(targets[0].target, "127.0.0.1");
  EXPECT_EQ(targets[2].target, "localhost");
}

}  // namespace
}  // namespace veltrano
