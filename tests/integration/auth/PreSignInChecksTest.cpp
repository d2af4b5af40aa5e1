/*
 * Tests the checks made before sign-in, each against a simulator process: the privacy-policy
 * version fetched through primary then backup discovery, and the upgrade check with the messages
 * it posts or sends to a recording window. They also cover server-supplied timer periods kept
 * within bounds, the notice query, and the error-text tables, which are downloaded, cached per
 * shown language and parsed. Discovery addresses, customer ID and language are set through
 * settings. TearDown clears the loaded error resources so that one test's tables never reach the
 * next.
 */
#include "AuthSimFixture.h"
#include "auth/ErrorResourceLoader.h"
#include "auth/OrchNotice.h"
#include "auth/PrivacyVersion.h"
#include "foundation/NumberedTexts.h"
#include "session/ResponseErrors.h"
#include "upgrade/UpgradeCheck.h"

namespace veltrano {
namespace {

class PreSignInChecksTest : public testing::AuthSimTest {
 protected:
  void TearDown() override {
    // Error resources are held module-wide; clearing them is what makes each test fetch or load
    // them again.
    ResetErrorResourcesForTesting();
    AuthSimTest::TearDown();
  }
};

TEST_F(PreSignInChecksTest, PrivacyVersionFromPrimaryThenBackup) {
  testing::SimProcess sim;
  StartSim(sim);
  SetSettingPlainString("DiscoveryPrimaryUrl", sim.HttpUrl("/api/mobile/v1/orchinfo"));
  EXPECT_EQ(FetchPrivacyVersion(), "20230515");
  // The fetched version is also kept as the current one.
  EXPECT_EQ(CurrentPrivacyVersion(), "20230515");
  // With the primary unreachable, the backup answers. With both unreachable, the result is empty
  // and the failure is logged with the address, status code 0 and the connection error.
  SetSettingPlainString("DiscoveryPrimaryUrl", "http://127.0.0.1:1");
  SetSettingPlainString("DiscoveryBackupUrl", sim.HttpUrl(""));
  EXPECT_EQ(FetchPrivacyVersion(), "20230515");
  SetSettingPlainString("DiscoveryBackupUrl", "http://127.0.0.1:1");
  EXPECT_EQ(FetchPrivacyVersion(), "");
  EXPECT_NE(world_.LogText().find(
                "Failed to get privacy policy version, url: http://127.0.0.1:1/static/version/"
                "privacyversion.json, statusCode: 0, result: 12029"),
            std::string::npos);
}

TEST_F(PreSignInChecksTest, UpgradeCheckReportsTheOfferAndItsFailures) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["upgrade"] = {{"version", "1.2.0"},
                             {"minVersion", "1.1.0"},
                             {"url", "{orch_http}/files/setup.exe"},
                             {"checksum", "abc"},
                             {"checkingPeriod", 10},
                             {"releaseNoteEn", "Line one\\nLine two"}};
           }));
  UpgradeCheckRequest request;
  request.authUrl = sim.HttpUrl("/api/mobile/v2/auth");
  request.currentVersion = "1.0.0";
  request.customerId = "10086";
  request.reportWindow = &sink_;
  UpgradeCheckResult result = RunUpgradeCheck(request);
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.hasInstaller);
  EXPECT_FALSE(result.takesOver);  // the recording window answers 0
  EXPECT_EQ(result.info.newVersion, "1.2.0");
  EXPECT_TRUE(result.info.newer);
  EXPECT_TRUE(result.info.force);  // 1.0.0 < 1.1.0
  // The server sends 10, yet 30 is reported, the same value a negative period yields in the bounds
  // test.
  EXPECT_EQ(result.info.checkingPeriod, 30);
  EXPECT_EQ(result.info.releaseNote, "Line one\r\nLine two");
  EXPECT_EQ(result.info.url,
            "http://127.0.0.1:" + std::to_string(sim.http_port()) + "/files/setup.exe");
  auto entries = sink_.Entries();
  // When an installer is offered, exactly one message, id 1033, is sent rather than posted.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.id, 1033u);
  EXPECT_TRUE(entries[0].sent);
  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/s/mobile/v1/upgrade");
  // The upgrade request is form-encoded and goes to /s/mobile/v1/upgrade on the auth URL's host.
  EXPECT_EQ(requests[0].body, "customerId=10086&type=Custom&model=windows&version=1.0.0");
  EXPECT_TRUE(requests[0].violation.empty());

  // Failures: no "api" in the address, and an unreachable orchestrator.
  testing::RecordingSink failures;
  request.reportWindow = &failures;
  request.reportErrors = true;
  request.authUrl = "https://nowhere.example/x";
  // An address without "api" fails without a connection and is reported as 1026 with 400.
  EXPECT_FALSE(RunUpgradeCheck(request).ok);
  request.authUrl = "http://127.0.0.1:1/api/mobile/v2/auth";
  // The unreachable orchestrator produces two messages, 1026 with 12029 and then 1033 with 1, so
  // the two failures leave three entries in all.
  EXPECT_FALSE(RunUpgradeCheck(request).ok);
  auto f = failures.Entries();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(std::tie(f[0].message.id, f[0].message.wparam), std::make_tuple(1026u, uint64_t{400}));
  EXPECT_EQ(std::tie(f[1].message.id, f[1].message.wparam),
            std::make_tuple(1026u, uint64_t{12029}));
  EXPECT_EQ(std::tie(f[2].message.id, f[2].message.wparam), std::make_tuple(1033u, uint64_t{1}));
  EXPECT_NE(
      world_.LogText().find("[ERROR] Failed to check for upgrades: Cannot connect to the server"),
      std::string::npos);
}

// Timer periods from the server are kept in a sane range: a day at most, never negative.
TEST_F(PreSignInChecksTest, ServerPeriodsAreBounded) {
  struct Case {
    int value, checking_period, notice_interval;
  } cases[] = {{100000, 1440, 1440}, {-5, 30, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testing::SimProcess sim;
    StartSim(sim, Scenario([&](nlohmann::json& s) {
               s["upgrade"] = {{"version", "1.2.0"},
                               {"url", "{orch_http}/files/setup.exe"},
                               {"checkingPeriod", c.value}};
               s["notice"] = {{"id", "n-8"}, {"noticeTime", c.value}};
             }));
    // With a null report window, only the returned result and the stored setting are checked.
    UpgradeCheckRequest request{sim.HttpUrl("/api/mobile/v2/auth"), "1.0.0", "10086", nullptr};
    UpgradeCheckResult result = RunUpgradeCheck(request);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.info.checkingPeriod, c.checking_period);
    ASSERT_TRUE(QueryNotice(sim.HttpUrl("/api/mobile/v2/auth"), "10086", "SERIAL").found);
    // QueryNotice stores the interval in QueryNoteInterval; 60 is only the fallback used if the
    // setting were absent.
    EXPECT_EQ(GetSettingInt("QueryNoteInterval", 60), static_cast<uint32_t>(c.notice_interval));
  }
}

TEST_F(PreSignInChecksTest, NoInstallerOfferedIsPostedAsSuch) {
  testing::SimProcess sim;
  StartSim(sim);
  UpgradeCheckRequest request{sim.HttpUrl("/api/mobile/v2/auth"), "1.0.0", "10086", &sink_};
  EXPECT_TRUE(RunUpgradeCheck(request).ok);
  auto entries = sink_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // Without an offer, the single message is posted, not sent, with wparam 0.
  EXPECT_FALSE(entries[0].sent);
  EXPECT_EQ(entries[0].message.wparam, 0u);
}

TEST_F(PreSignInChecksTest, NoticeQueryReadsTheNoticeAndStoresTheInterval) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["notice"] = {{"id", "n-7"},
                            {"type", "upgrade"},
                            {"title_en", "Maintenance"},
                            {"message_en", "Tonight"},
                            {"startTime", 100},
                            {"endTime", 200},
                            {"currentTime", 150},
                            {"state", "pending"},
                            {"noticeTime", 15}};
           }));
  auto result = QueryNotice(sim.HttpUrl("/api/mobile/v2/auth"), "10086", "SERIAL");
  // found and completed are separate flags; the last query below is not completed because nothing
  // is sent.
  EXPECT_TRUE(result.found);
  EXPECT_TRUE(result.completed);
  OrchNotice n = CurrentNotice();
  EXPECT_EQ(n.id, "n-7");
  EXPECT_EQ(n.title, "Maintenance");
  EXPECT_EQ(n.state, "pending");
  // With state "pending" and a current time of 150, between the start of 100 and the end of 200,
  // the notice is not ended.
  EXPECT_FALSE(n.Ended());
  EXPECT_EQ(GetSettingInt("QueryNoteInterval", 60), 15u);
  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/mobile/v2/upgradeNotice");
  // The customer ID travels as a JSON number. The next query shows that an ID that is not a number
  // stops the request before it is made.
  EXPECT_EQ(requests[0].body, R"({"customerId":10086,"model":"windows","sn":"SERIAL"})");

  EXPECT_FALSE(QueryNotice(sim.HttpUrl("/api/mobile/v2/auth"), "10086 OR 1", "S").completed);
  EXPECT_EQ(sim.Requests().size(), 1u);  // a customer ID that is not a number is never sent
}

TEST_F(PreSignInChecksTest, ErrorResourcesAreFetchedCachedAndUsed) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["errorResources"] = {
                 {"version", "7"},
                 {"entries",
                  {{{"error_Code", 3001}, {"en", "Account locked"}, {"cn", "账户已锁定"}},
                   {{"error_Code", 3002}, {"en", "Too old"}, {"clientVersionLow", true}}}}};
           }));
  SetSettingString("CustomerId", "10086");
  // The first argument is the relative path that is asked for the download address. Two requests
  // follow: one for the address, then one for the file it names.
  EnsureErrorResources("s/mobile/error/resource/url", sim.HttpUrl("/api/mobile/v2/auth"));
  EXPECT_EQ(ResponseErrorText(R"({"code":3001})"), "3001 Account locked");
  EXPECT_TRUE(IsVersionTooLowCode(R"({"code":3002})"));
  // The table version is stored in OrchErroResVersion.
  EXPECT_EQ(GetSettingString("OrchErroResVersion"), "7");
  size_t fetched = sim.Requests().size();
  EXPECT_EQ(fetched, 2u);  // the address, then the file

  // A later run loads the cache instead of fetching.
  ResetErrorResourcesForTesting();
  EnsureErrorResources("s/mobile/error/resource/url", sim.HttpUrl("/api/mobile/v2/auth"));
  EXPECT_EQ(ResponseErrorText(R"({"code":3001})"), "3001 Account locked");
  EXPECT_EQ(sim.Requests().size(), fetched);
  // An answer announcing the loaded version downloads nothing.
  UpdateErrorResources(
      R"({"errorResourceVersion":"7","errorResourceDownloadUrl":"http://127.0.0.1:1/x"})");
  EXPECT_EQ(ResponseErrorText(R"({"code":3001})"), "3001 Account locked");
}

// The cache belongs to the language the program shows: switching it fetches the tables again.
TEST_F(PreSignInChecksTest, ErrorResourcesAreFetchedAgainForAnotherShownLanguage) {
  testing::SimProcess sim;
  StartSim(sim, Scenario([](nlohmann::json& s) {
             s["errorResources"] = {{"version", "7"},
                                    {"entries", {{{"error_Code", 3001}, {"en", "Locked"}}}}};
           }));
  SetSettingString("CustomerId", "10086");
  const std::string auth_url = sim.HttpUrl("/api/mobile/v2/auth");
  // The shown language is program-wide, so it is saved here and restored at the end.
  const uint32_t shown = UiLanguage();
  SetUiLanguage(1033);
  EnsureErrorResources("s/mobile/error/resource/url", auth_url);
  // Loading records the language it loaded for in LangId.
  EXPECT_EQ(GetSettingInt("LangId", 0), 1033u);
  const size_t fetched = sim.RequestsTo("/s/mobile/error/resource/url").size();
  ASSERT_EQ(fetched, 1u);
  ResetErrorResourcesForTesting();
  EnsureErrorResources("s/mobile/error/resource/url", auth_url);  // same language: the cache
  EXPECT_EQ(sim.RequestsTo("/s/mobile/error/resource/url").size(), fetched);
  ResetErrorResourcesForTesting();
  SetUiLanguage(kLangChineseSimplified);
  EnsureErrorResources("s/mobile/error/resource/url", auth_url);
  // Switching to Simplified Chinese costs exactly one more address request.
  EXPECT_EQ(sim.RequestsTo("/s/mobile/error/resource/url").size(), fetched + 1);
  EXPECT_EQ(GetSettingInt("LangId", 0), static_cast<uint32_t>(kLangChineseSimplified));
  SetUiLanguage(shown);
}

// The input is a run of objects without enclosing brackets. Objects without error_Code are
// dropped, only entries with a cn text enter the Chinese table, and clientVersionLow marks codes
// whose client version is too low.
TEST(ErrorResourceParsing, LastObjectWithoutCommaAndObjectsWithoutCode) {
  auto tables = ParseErrorResources(
      R"({"error_Code":1,"en":"One","cn":"一"},{"en":"no code"},{"error_Code":2,"en":"Two","clientVersionLow":true})");
  EXPECT_EQ(tables.english.size(), 2u);
  EXPECT_EQ(tables.english[2], "Two");
  EXPECT_EQ(tables.chinese.size(), 1u);
  EXPECT_EQ(tables.version_too_low, std::set<int>{2});
}

}  // namespace
}  // namespace veltrano
