#include "AuthSimFixture.h"
#include "auth/Discovery.h"
#include "auth/OrchestratorUrls.h"
#include "foundation/DeviceIdentity.h"

namespace veltrano {
namespace {

class DiscoveryTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    StartSim(primary_);
    SetSettingPlainString("DiscoveryPrimaryUrl", primary_.HttpUrl(""));
    SetSettingPlainString("DiscoveryBackupUrl", "http://127.0.0.1:1");
    SetRediscoveryFlag(true);
    ctx_.notifyWindow = &sink_;
  }

  bool Discover(const std::string& customer) {
    ctx_.customerIdText = customer;
    return DiscoverOrchestrator(ctx_, kWmValidateFailed);
  }

  testing::SimProcess primary_;
  EngineContext ctx_;
};

TEST_F(DiscoveryTest, PrimaryAnswerBecomesTheStoredAuthUrl) {
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  std::string origin = "https://127.0.0.1:" + std::to_string(primary_.https_port());
  EXPECT_EQ(ctx_.authUrl, origin + "/api/mobile/v2/auth");
  EXPECT_EQ(ctx_.customerId, "10086");
  EXPECT_EQ(GetSettingString("AuthUrl"), ctx_.authUrl);
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "acme");

  auto requests = primary_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/mobile/v1/orchinfo");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("customerId"), "acme");
  EXPECT_EQ(r.Header("sn"), GetDeviceSerial());
  EXPECT_EQ(r.body, "customerId=acme&sn=" + GetDeviceSerial() + "&model=windows");

  // The discovery servers and the orchestrator are routed through the client's adapter.
  auto calls = routes_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "AddHostRoutes");
  EXPECT_EQ(calls.back().addresses, "127.0.0.1");
  EXPECT_EQ(calls.back().adapter, "ZORVIK");
}

TEST_F(DiscoveryTest, BackupAnswersWhenPrimaryIsDown) {
  SetSettingPlainString("DiscoveryBackupUrl", primary_.HttpUrl(""));
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  EXPECT_EQ(ctx_.customerId, "10086");
  EXPECT_NE(world_.LogText().find("Trying the backup discovery server"), std::string::npos);
}

TEST_F(DiscoveryTest, BothDownReportsTheTransportErrorAndKeepsWhatIsStored) {
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  SetSettingString("AuthUrl", "https://old.example/api/mobile/v2/auth");
  SetSettingString("AuthToken", "old-token");
  SetSettingBinaryString("CustomerIdStr", "other");
  EXPECT_FALSE(Discover("acme"));
  EXPECT_EQ(ctx_.resultCode, 12029u);
  EXPECT_EQ(ctx_.message, "Request time out.The network or the server might be unavailable");
  auto entries = sink_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.id, 1028u);
  EXPECT_EQ(entries[0].message.wparam, 12029u);
  EXPECT_FALSE(entries[0].sent);
  EXPECT_EQ(GetSettingString("AuthUrl"), "https://old.example/api/mobile/v2/auth");
  EXPECT_EQ(GetSettingString("AuthToken"), "old-token");
}

TEST_F(DiscoveryTest, SameCustomerKeepsItsStoredOrchestratorWhileDiscoveryIsDown) {
  ASSERT_TRUE(Discover("acme"));
  std::string auth_url = ctx_.authUrl;
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  EngineContext again;
  again.customerIdText = "acme";
  EXPECT_TRUE(DiscoverOrchestrator(again, kWmValidateFailed));
  EXPECT_EQ(again.authUrl, auth_url);
  EXPECT_EQ(again.customerId, "10086");
}

TEST_F(DiscoveryTest, UnknownCustomerGetsTheOrchestratorTextSent) {
  SetSettingPlainString("DiscoveryBackupUrl",
                        primary_.HttpUrl(""));  // the backup's answer is reported
  EXPECT_FALSE(Discover("nobody"));
  EXPECT_EQ(ctx_.resultCode, 1007u);
  EXPECT_EQ(ctx_.message, "1007 The customer ID does not exist");
  auto entries = sink_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].sent);
  EXPECT_EQ(entries[0].message.text, ctx_.message);
  EXPECT_EQ(GetSettingString("AuthUrl"), "");
}

TEST_F(DiscoveryTest, CustomerTextIsPercentEncodedInTheForm) {
  Discover("a&b c=1");
  auto requests = primary_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.substr(0, 30),
            "customerId=a%26b%20c%3D1&sn=" + GetDeviceSerial().substr(0, 2));
}

TEST_F(DiscoveryTest, NumericCustomerAndPlainHttpDomain) {
  ASSERT_TRUE(Discover("20001")) << ctx_.message;
  // The answer's customerId is 0: the digits typed are used.
  EXPECT_EQ(ctx_.customerId, "20001");
  EXPECT_EQ(ctx_.authUrl,
            "http://127.0.0.1:" + std::to_string(primary_.http_port()) + "/api/mobile/v2/auth");
}

TEST_F(DiscoveryTest, ChangingCustomerClearsTheAccount) {
  ASSERT_TRUE(Discover("acme"));
  SetSettingString("AuthToken", "t");
  SetSettingString("Username", "alice");
  SetSettingString("Password", "********");
  ASSERT_TRUE(Discover("acme"));  // same customer: kept
  EXPECT_EQ(GetSettingString("AuthToken"), "t");
  ASSERT_TRUE(Discover("20001"));
  EXPECT_EQ(GetSettingString("AuthToken"), "");
  EXPECT_EQ(GetSettingString("Username"), "");
  EXPECT_EQ(GetSettingString("Password"), "");
}

// Without discovery the orchestrator's address is still checked and routed around the tunnel.
TEST_F(DiscoveryTest, OverrideOrKnownOrchestratorSkipsDiscoveryButNotTheHostRoute) {
  auto routed = [this](const std::string& address) {
    for (const auto& call : routes_.Calls())
      if (call.method == "AddHostRoutes" && call.addresses == address) return true;
    return false;
  };

  SetSettingPlainString("DebugOrchUrl", "https://127.0.0.2:8443/api/mobile/v2/auth");
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  EXPECT_EQ(ctx_.authUrl, "https://127.0.0.2:8443/api/mobile/v2/auth");
  EXPECT_EQ(GetSettingString("AuthUrl"), ctx_.authUrl);
  EXPECT_TRUE(routed("127.0.0.2"));

  SetSettingPlainString("DebugOrchUrl", "0");
  EXPECT_FALSE(Discover("acme"));
  EXPECT_EQ(ctx_.resultCode, 501u);
  EXPECT_EQ(sink_.Entries().back().message.wparam, 501u);

  SetSettingPlainString("DebugOrchUrl", "");
  SetRediscoveryFlag(false);
  routes_.ClearCalls();
  ctx_.authUrl = "https://127.0.0.3/api/mobile/v2/auth";
  ctx_.customerId = "10086";
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  EXPECT_TRUE(routed("127.0.0.3"));
  EXPECT_TRUE(primary_.Requests().empty());
}

}  // namespace
}  // namespace veltrano
