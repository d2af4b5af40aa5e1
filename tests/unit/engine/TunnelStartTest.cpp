// The small rules of the tunnel start: who the identity line names, when a VCPE gateway check
// counts as ready, and which orchestrator hosts the datapath is told about.
#include <gtest/gtest.h>

#include <string>

#include "ScopedPlatform.h"
#include "engine/TunnelStart.h"
#include "foundation/SettingsStore.h"

namespace veltrano {
namespace {

class IdentityLineTest : public ::testing::Test {
 protected:
  testing::IsolatedFoundation world_;
};

TEST_F(IdentityLineTest, NamesUserCustomerAndTheSerialCutToTwelveCharacters) {
  SetSettingString("Username", "alice");
  SetSettingBinaryString("CustomerIdStr", "acme");
  SetSettingString("CustomerId", "10086");
  SetSettingString("Serial", "0123456789ABCDEFGHIJ");  // 20 characters
  IdentityLine line = ComposeIdentityLine();
  EXPECT_EQ(line.user, "alice");
  EXPECT_EQ(line.customer, "acme(10086)");
  EXPECT_EQ(line.serial, "0123456789AB");

  // Characters, not bytes: twelve of them even when each takes several bytes.
  SetSettingString("Serial", "序列号序列号序列号序列号序列号");
  EXPECT_EQ(ComposeIdentityLine().serial, "序列号序列号序列号序列号");
  SetSettingString("Serial", "SHORT");
  EXPECT_EQ(ComposeIdentityLine().serial, "SHORT");

  // The customer as typed, without the number when the two are the same.
  SetSettingBinaryString("CustomerIdStr", "10086");
  EXPECT_EQ(ComposeIdentityLine().customer, "10086");
}

TEST_F(IdentityLineTest, ExternalSignInNamesTheAccountTheProviderReported) {
  SetSettingString("Username", "alice");
  SetSettingBinaryString("ThirdUser", "alice@idp.example");
  EXPECT_EQ(ComposeIdentityLine().user, "alice");  // last sign-in was a password one
  SetSettingInt("EnableOuterAuth2", 1);
  EXPECT_EQ(ComposeIdentityLine().user, "alice@idp.example");
}

TEST(VcpeGatewayReady, TrueAnywhereInAnAnswerThatArrived) {
  struct Case {
    uint32_t error, status;
    std::string body;
    bool ready;
  } cases[] = {
      {0, 200, R"({"code":0,"active":true})", true},
      {0, 200, R"({"code":0,"active":false})", false},
      {0, 200, R"({"state":"untrue"})", true},  // inside a longer word counts too
      {0, 200, "true", true},
      {0, 200, "TRUE", false},  // the four lower-case letters only
      {0, 200, "", false},
      {0, 500, R"({"active":true})", false},
      {12029, 0, "true", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VcpeGatewayReady(c.error, c.status, c.body), c.ready) << c.body << " " << c.status;
}

TEST(OrchestratorHostList, AuthHostThenTheHeartbeatHostWhenItDiffers) {
  EXPECT_EQ(OrchestratorHostList("https://orch.example:8443/api/mobile/v2/auth",
                                 "https://hb.example/api/mobile/v2/heartbeat"),
            "orch.example,hb.example");
  EXPECT_EQ(OrchestratorHostList("https://127.0.0.1:8443/api/mobile/v2/auth",
                                 "https://127.0.0.1:9443/api/mobile/v2/heartbeat"),
            "127.0.0.1");
  EXPECT_EQ(OrchestratorHostList("https://orch.example/api/mobile/v2/auth", ""), "orch.example");
}

}  // namespace
}  // namespace veltrano
