// The tenant's logos fetched during sign-in against zorvik-sim: names from the server reduced to
// plain names in the customer's folder, unchanged logos not downloaded again, and files that do
// not verify (MD5 or not a PNG) never left where the window would show them.
#include <filesystem>
#include <fstream>

#include "AuthSimFixture.h"
#include "auth/CredentialValidation.h"
#include "auth/CustomerLogoFetch.h"
#include "auth/Discovery.h"
#include "auth/LoginState.h"
#include "foundation/Hashing.h"
#include "foundation/Logging.h"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

// A 2 x 2 teal PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\xb8\x7c\x1a\x84\x20\x14\x00\x2a\x2a\x06\x79\x96\xea\x99\xc4\x00\x00\x00\x00\x49\x45"
    "\x4e\x44\xae\x42\x60\x82",
    72);

class CustomerLogoFetchTest : public testing::AuthSimTest {
 protected:
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = world_.dir().path() + "/served-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Folder() { return world_.data_directory() + "/10086"; }
  size_t RequestsTo(const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : sim_.Requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }
  LogoFetchResult Fetch(double scale = 1.0) {
    return FetchCustomerLogos(sim_.HttpUrl("/api/mobile/v2/auth"), "10086", scale);
  }
  testing::SimProcess sim_;
};

TEST_F(CustomerLogoFetchTest, SignInDownloadsTheLogosUnderPlainNamesOnce) {
  const std::string picture = WriteFile("p.png", kPng);
  const std::string text = WriteFile("t.png", kPng + "tail");  // another MD5, still a PNG
  StartSim(sim_, Scenario([&](nlohmann::json& s) {
             s["authConfig"]["10086"] = {{"supportCusResource", true}};
             s["customerLogo"] = {
                 {"files", {{"norda-round2x.png", picture}, {"logo2x.png", text}}},
                 {"clientName", {{"norda-round2x.png", "../../outside/norda-round2x.png"}}}};
           }));
  SetSettingPlainString("DiscoveryPrimaryUrl", sim_.HttpUrl(""));
  SetSettingPlainString("DiscoveryBackupUrl", "http://127.0.0.1:1");
  SetSettingString("PrivacyVersion", "20230515");
  SetSettingInt("AgreePrivacyPolicy", 1);
  SetSettingInt("DisableUpgrade", 1);
  SetRediscoveryFlag(true);
  EngineContext ctx;
  ctx.notifyWindow = &sink_;
  ctx.customerIdText = "acme";
  ctx.displayScale = 2.0;  // the scale index 2 names and heights
  ValidateCredentialsOnPage(ctx, LoginPage::CustomerIdPage);

  const auto asked = sim_.RequestsTo("/api/mobile/v2/getCustomerLogoUrl");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].violation.empty()) << asked[0].violation;
  const auto body = nlohmann::json::parse(asked[0].body);
  EXPECT_EQ(body["customerId"], 10086);
  EXPECT_EQ(body["resource"][0]["clientName"], "norda-round2x.png");
  EXPECT_EQ(body["resource"][0]["heightPixel"], 100);
  EXPECT_EQ(body["resource"][1]["clientName"], "logo2x.png");
  EXPECT_EQ(body["resource"][1]["heightPixel"], 80);
  EXPECT_EQ(FileMd5(Folder() + "/norda-round2x.png"), FileMd5(picture));
  EXPECT_EQ(FileMd5(Folder() + "/logo2x.png"), FileMd5(text));
  EXPECT_FALSE(fs::exists(world_.dir().path() + "/outside"));
  EXPECT_FALSE(fs::exists(world_.data_directory() + "/outside"));
  EXPECT_EQ(RequestsTo("/static/logo/"), 2u);

  // Unchanged logos: asked again, nothing downloaded.
  const LogoFetchResult again = Fetch(2.0);
  EXPECT_TRUE(again.answered);
  EXPECT_EQ(again.downloaded, 0);
  EXPECT_EQ(RequestsTo("/static/logo/"), 2u);
  EXPECT_NE(world_.LogText().find("The customer logos are up to date"), std::string::npos);
}

TEST_F(CustomerLogoFetchTest, WhatDoesNotVerifyIsNotKeptAndAWithdrawnLogoGoes) {
  const std::string not_png = WriteFile("bad.png", "<html>not a picture</html>");
  const std::string picture = WriteFile("p.png", kPng);
  StartSim(sim_, Scenario([&](nlohmann::json& s) {
             s["customerLogo"] = {
                 {"files", {{"norda-round.png", picture}, {"logo.png", not_png}}},
                 {"md5", {{"norda-round.png", "0123456789abcdef0123456789abcdef"}}}};
           }));
  // A logo that the tenant withdraws below is there from an earlier sign-in.
  fs::create_directories(Folder());
  std::ofstream(Folder() + "/logo15.png", std::ios::binary) << kPng;

  const LogoFetchResult result = Fetch();
  EXPECT_TRUE(result.answered);
  EXPECT_EQ(result.downloaded, 0);
  EXPECT_EQ(result.refused, 2);
  EXPECT_FALSE(fs::exists(Folder() + "/norda-round.png"));  // MD5 differs
  EXPECT_FALSE(fs::exists(Folder() + "/logo.png"));         // not a PNG
  for (const auto& entry : fs::directory_iterator(Folder()))
    EXPECT_NE(entry.path().extension(), ".download") << entry.path();
  const std::string log = world_.LogText();
  EXPECT_NE(log.find("Failed to verify md5"), std::string::npos);
  EXPECT_NE(log.find("is not a PNG picture"), std::string::npos);

  // At scale 1.5 the tenant has no logo of that name any more: the old file goes.
  EXPECT_EQ(Fetch(1.5).removed, 1);
  EXPECT_FALSE(fs::exists(Folder() + "/logo15.png"));
}

// The server decides what it sends; a logo file larger than any logo needs is not taken, even
// with the right MD5 and a PNG's start.
TEST_F(CustomerLogoFetchTest, AnOversizedLogoIsNotTaken) {
  const std::string huge = WriteFile("huge.png", kPng + std::string(kMaxLogoBytes + 1, 'x'));
  StartSim(sim_, Scenario([&](nlohmann::json& s) {
             s["customerLogo"] = {{"files", {{"norda-round.png", huge}}}};
           }));
  const LogoFetchResult result = Fetch();
  EXPECT_EQ(result.downloaded, 0);
  EXPECT_EQ(result.refused, 1);
  EXPECT_FALSE(fs::exists(Folder() + "/norda-round.png"));
  for (const auto& entry : fs::directory_iterator(Folder()))
    EXPECT_NE(entry.path().extension(), ".download") << entry.path();
  EXPECT_NE(world_.LogText().find("is larger than 1048576 bytes"), std::string::npos);
}

TEST(CustomerLogoNames, ScaleIndexNamesAndHeights) {
  struct Case {
    double scale;
    const char* picture;
    int picture_height;
    const char* text;
    int text_height;
  };
  for (const Case& c : {Case{1.0, "norda-round.png", 50, "logo.png", 40},
                        Case{1.5, "norda-round15.png", 75, "logo15.png", 60},
                        Case{2.0, "norda-round2x.png", 100, "logo2x.png", 80},
                        Case{2.5, "norda-round25.png", 125, "logo25.png", 100},
                        Case{3.0, "norda-round3x.png", 150, "logo3x.png", 120}}) {
    const int index = LogoScaleIndex(c.scale);
    EXPECT_EQ(LogoFileName(false, index), c.picture);
    EXPECT_EQ(LogoHeight(false, index), c.picture_height);
    EXPECT_EQ(LogoFileName(true, index), c.text);
    EXPECT_EQ(LogoHeight(true, index), c.text_height);
  }
  EXPECT_EQ(CustomerLogoFolder("10086 OR 1"), "");
  EXPECT_EQ(CustomerLogoFolder("../10086"), "");
}

}  // namespace
}  // namespace veltrano
