/*
 * Runs DiscoverOrchestrator against zorvik-sim and checks the request it sends, what it stores in
 * settings and in the EngineContext, what it reports to the sink, and which host routes it asks
 * the route helper for. The fixture starts one primary sim and makes it the primary discovery
 * server, with a backup that the tests treat as down. Each test then rearranges these to reach the
 * backup, the total failure, the override and the known-orchestrator paths. Several tests check
 * that a failed or partial discovery leaves the stored account unchanged: orchestrator, customer,
 * token, user and password. This includes a case where the settings database itself refuses a
 * write.
 */
#include <sqlite3.h>

#include "AuthSimFixture.h"
#include "auth/Discovery.h"
#include "foundation/DeviceIdentity.h"
#include "session/OrchestratorUrls.h"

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
    // Failures are posted to sink_ through this pointer. Tests that replace ctx_ with a new
    // EngineContext must set it again.
    ctx_.notifyWindow = &sink_;
  }

  // Only the customer text changes. authUrl and customerId from an earlier call or from the test
  // carry over in ctx_, which the last test relies on.
  bool Discover(const std::string& customer) {
    ctx_.customerIdText = customer;
    return DiscoverOrchestrator(ctx_, kWmValidateFailed);
  }

  testing::SimProcess primary_;
  EngineContext ctx_;
};

TEST_F(DiscoveryTest, PrimaryAnswerBecomesTheStoredAuthUrl) {
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  // Discovery went to the sim's HTTP URL, yet the expected auth URL is HTTPS on the sim's HTTPS
  // port: scheme and port come from the domain in the answer.
  std::string origin = "https://127.0.0.1:" + std::to_string(primary_.https_port());
  EXPECT_EQ(ctx_.authUrl, origin + "/api/mobile/v2/auth");
  EXPECT_EQ(ctx_.customerId, "10086");
  EXPECT_EQ(GetSettingString("AuthUrl"), ctx_.authUrl);
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  // The typed text is stored separately as a binary string, while CustomerId holds the numeric id
  // from the answer.
  EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "acme");

  auto requests = primary_.Requests();
  // Exactly one request: the primary answered, so the backup was never tried.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/mobile/v1/orchinfo");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("customerId"), "acme");
  EXPECT_EQ(r.Header("sn"), GetDeviceSerial());
  // The form carries the customer text, the device serial and the model; the customer and serial
  // are also sent as headers.
  EXPECT_EQ(r.body, "customerId=acme&sn=" + GetDeviceSerial() + "&model=windows");

  // The discovery servers and the orchestrator are routed through the client's adapter.
  auto calls = routes_.Calls();
  // Only the last route call is checked: a host route on the ZORVIK adapter for the sim's loopback
  // address.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "AddHostRoutes");
  EXPECT_EQ(calls.back().addresses, "127.0.0.1");
  EXPECT_EQ(calls.back().adapter, "ZORVIK");
}

TEST_F(DiscoveryTest, BackupAnswersWhenPrimaryIsDown) {
  // The roles are swapped: the sim is the backup and the primary is the down address. The log line
  // shows that the switch happened.
  SetSettingPlainString("DiscoveryBackupUrl", primary_.HttpUrl(""));
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  EXPECT_EQ(ctx_.customerId, "10086");
  EXPECT_NE(world_.LogText().find("Trying the backup discovery server"), std::string::npos);
}

TEST_F(DiscoveryTest, BothDownReportsTheTransportErrorAndKeepsWhatIsStored) {
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  // These old values are planted first, so the checks after the failure prove that nothing was
  // overwritten.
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
  // The entry is recorded with sent false, unlike the unknown-customer case, where the
  // orchestrator's text is recorded as sent.
  EXPECT_FALSE(entries[0].sent);
  EXPECT_EQ(GetSettingString("AuthUrl"), "https://old.example/api/mobile/v2/auth");
  EXPECT_EQ(GetSettingString("AuthToken"), "old-token");
}

TEST_F(DiscoveryTest, SameCustomerKeepsItsStoredOrchestratorWhileDiscoveryIsDown) {
  ASSERT_TRUE(Discover("acme"));
  std::string auth_url = ctx_.authUrl;
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  // A fresh context with no authUrl still succeeds for the same customer while both servers are
  // down, so the result comes from the stored settings.
  EngineContext again;
  again.customerIdText = "acme";
  EXPECT_TRUE(DiscoverOrchestrator(again, kWmValidateFailed));
  EXPECT_EQ(again.authUrl, auth_url);
  EXPECT_EQ(again.customerId, "10086");
}

TEST_F(DiscoveryTest, UnknownCustomerGetsTheOrchestratorTextSent) {
  SetSettingPlainString("DiscoveryBackupUrl",
                        primary_.HttpUrl(""));  // the backup's answer is reported
  // Both servers are the sim, so the 1007 answer comes back whichever one is asked. Its text is
  // recorded as sent, and no AuthUrl is stored.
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
  // "a&b c=1" must become "a%26b%20c%3D1": '&' to %26, space to %20 (not '+'), '=' to %3D. The 30
  // characters compared are 11 for "customerId=", 13 encoded, 4 for "&sn=" and 2 of the serial.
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
  // The sim's answer for 20001 names a plain-HTTP domain, so the auth URL keeps http and the sim's
  // HTTP port.
  EXPECT_EQ(ctx_.authUrl,
            "http://127.0.0.1:" + std::to_string(primary_.http_port()) + "/api/mobile/v2/auth");
}

TEST_F(DiscoveryTest, ChangingCustomerClearsTheAccount) {
  // Discovering the same customer again keeps the token; switching to 20001 clears the token, the
  // user name and the password together.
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

// A 200 answer that names no usable orchestrator is a discovery failure; the stored account
// (orchestrator, customer, token, user) stays as it was.
TEST_F(DiscoveryTest, AnswerWithoutAUsableOrchestratorChangesNothing) {
  // Each case is a sim fault rule: "garbage", or a raw 200 body whose domain is missing, empty or
  // malformed, or whose customerId is missing, negative or too large.
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"garbage", {{"garbage", true}}},
      {"no-domain", {{"body", R"({"code":0,"customerId":10099})"}}},
      {"empty-domain", {{"body", R"({"code":0,"customerId":10099,"orchDomain":""})"}}},
      {"scheme-only", {{"body", R"({"code":0,"customerId":10099,"orchDomain":"https:///"})"}}},
      {"path", {{"body", R"({"code":0,"customerId":10099,"orchDomain":"orch.example/x?y"})"}}},
      {"user",
       {{"body", R"({"code":0,"customerId":10099,"orchDomain":"https://u@orch.example"})"}}},
      {"port", {{"body", R"({"code":0,"customerId":10099,"orchDomain":"orch.example:99999"})"}}},
      {"no-customer", {{"body", R"({"code":0,"orchDomain":"orch.example"})"}}},
      {"negative", {{"body", R"({"code":0,"customerId":-5,"orchDomain":"orch.example"})"}}},
      {"too-big", {{"body", R"({"code":0,"customerId":99999999999,"orchDomain":"orch.example"})"}}},
  };
  testing::SimProcess broken;
  StartSim(broken, Scenario([&](nlohmann::json& s) {
             // Each rule is keyed by "/name" plus the orchinfo path, so one broken sim serves
             // every case, and HttpUrl("/name") below picks which one.
             for (const auto& [name, rule] : cases) s["faults"]["/" + name + kOrchInfoPath] = rule;
           }));
  // A good discovery of "acme" first creates the stored account that every bad answer must leave
  // alone.
  ASSERT_TRUE(Discover("acme"));
  SetSettingString("AuthToken", "token-of-acme");
  SetSettingString("Username", "alice");
  SetSettingString("Password", "**********");
  const std::string auth_url = GetSettingString("AuthUrl");
  for (const auto& [name, rule] : cases) {
    SCOPED_TRACE(name);
    SetSettingPlainString("DiscoveryPrimaryUrl", broken.HttpUrl("/" + name));
    SetSettingPlainString("DiscoveryBackupUrl", broken.HttpUrl("/" + name));
    // A new context per case keeps one case's result from leaking into the next; the sink pointer
    // is set again because the new context lacks it.
    ctx_ = EngineContext();
    ctx_.notifyWindow = &sink_;
    // "other" differs from the stored "acme", so a success would have cleared the account; every
    // case must fail with the parse error 2014.
    EXPECT_FALSE(Discover("other"));
    EXPECT_EQ(ctx_.resultCode, kResultAuthResultUnparsable);
    EXPECT_EQ(ctx_.message, "2014 Unable to parse the authorization result");
    EXPECT_EQ(sink_.Entries().back().message.wparam, kResultAuthResultUnparsable);
    EXPECT_EQ(GetSettingString("AuthUrl"), auth_url);
    EXPECT_EQ(GetSettingString("CustomerId"), "10086");
    EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "acme");
    EXPECT_EQ(GetSettingString("AuthToken"), "token-of-acme");
    EXPECT_EQ(GetSettingString("Username"), "alice");
    EXPECT_EQ(GetSettingString("Password"), "**********");
  }
}

// A new customer's orchestrator and the account clearing are one write: when part of it fails
// (here the database refuses the user name), nothing of it is kept, so no old token ever
// stands beside the new orchestrator.
TEST_F(DiscoveryTest, NewCustomerIsStoredWhollyOrNotAtAll) {
  ASSERT_TRUE(Discover("acme"));
  SetSettingString("AuthToken", "token-of-acme");
  SetSettingString("Username", "alice");
  const std::string auth_url = GetSettingString("AuthUrl");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(world_.settings_path().c_str(), &db), SQLITE_OK);
  // Triggers on both INSERT and UPDATE abort any write of the Username key, whichever statement
  // the settings store uses for it.
  for (const char* when : {"INSERT", "UPDATE"}) {
    const std::string trigger = std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                                " ON settings WHEN NEW.key = 'Username' BEGIN SELECT "
                                "RAISE(ABORT, 'refused'); END";
    ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // The connection is closed before discovery runs, so only the program's own connection touches
  // the database.
  sqlite3_close(db);

  ctx_ = EngineContext();
  ctx_.notifyWindow = &sink_;
  // 20001 is a new customer, so its write must also clear Username. The trigger aborts that write,
  // and every stored value of "acme" must survive.
  EXPECT_FALSE(Discover("20001"));
  EXPECT_EQ(ctx_.resultCode, kResultConfigNotSaved);
  EXPECT_EQ(ctx_.message, "Failed to save registry");
  EXPECT_EQ(GetSettingString("AuthUrl"), auth_url);
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "acme");
  EXPECT_EQ(GetSettingString("AuthToken"), "token-of-acme");
}

// An answer far larger than any orchestrator sends: neither held nor copied into the log.
TEST_F(DiscoveryTest, OversizedAnswerIsATransportFailure) {
  testing::SimProcess large;
  StartSim(large, Scenario([](nlohmann::json& s) {
             // The fault answers orchinfo with a 50 * 1024 * 1024 = 52428800-byte body, and both
             // discovery URLs below point at this sim.
             s["faults"][kOrchInfoPath] = {{"large_body", 50 * 1024 * 1024}};
           }));
  SetSettingPlainString("DiscoveryPrimaryUrl", large.HttpUrl(""));
  SetSettingPlainString("DiscoveryBackupUrl", large.HttpUrl(""));
  EXPECT_FALSE(Discover("acme"));
  EXPECT_EQ(ctx_.resultCode, 12152u);
  EXPECT_EQ(GetSettingString("AuthUrl"), "");
  // A log under 64 KiB shows that the 50 MiB body was not copied into it.
  EXPECT_LT(world_.LogText().size(), 64u * 1024);
}

// Without discovery the orchestrator's address is still checked and routed around the tunnel.
TEST_F(DiscoveryTest, OverrideOrKnownOrchestratorSkipsDiscoveryButNotTheHostRoute) {
  // True if any recorded AddHostRoutes call named exactly this address.
  auto routed = [this](const std::string& address) {
    for (const auto& call : routes_.Calls())
      if (call.method == "AddHostRoutes" && call.addresses == address) return true;
    return false;
  };

  // The override becomes the auth URL and is stored; its host must still be routed although no
  // discovery server is asked.
  SetSettingPlainString("DebugOrchUrl", "https://127.0.0.2:8443/api/mobile/v2/auth");
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  EXPECT_EQ(ctx_.authUrl, "https://127.0.0.2:8443/api/mobile/v2/auth");
  EXPECT_EQ(GetSettingString("AuthUrl"), ctx_.authUrl);
  EXPECT_TRUE(routed("127.0.0.2"));

  // An override of "0" must fail with 501, and 501 must also reach the sink.
  SetSettingPlainString("DebugOrchUrl", "0");
  EXPECT_FALSE(Discover("acme"));
  EXPECT_EQ(ctx_.resultCode, 501u);
  EXPECT_EQ(sink_.Entries().back().message.wparam, 501u);

  // With the override cleared, the rediscovery flag off and the route calls cleared, the preset
  // orchestrator and customer in ctx_ are used.
  SetSettingPlainString("DebugOrchUrl", "");
  SetRediscoveryFlag(false);
  routes_.ClearCalls();
  ctx_.authUrl = "https://127.0.0.3/api/mobile/v2/auth";
  ctx_.customerId = "10086";
  ASSERT_TRUE(Discover("acme")) << ctx_.message;
  EXPECT_TRUE(routed("127.0.0.3"));
  // The primary saw no request in this whole test: neither the override nor the known-orchestrator
  // path asked it.
  EXPECT_TRUE(primary_.Requests().empty());
}

}  // namespace
}  // namespace veltrano
