// veltrano-cli as a user runs it in a terminal: second factors at login and the password
// commands, against zorvik-sim, answers piped in line by line.
#include "AuthSimFixture.h"
#include "TestBrowser.h"
#include "TotpCodes.h"

namespace veltrano {
namespace {

using nlohmann::json;

// Each test points the three XDG variables at folders under home_, so every veltrano-cli child run
// reads and writes its settings only there. saved_ holds the values they had before, for TearDown.
class CliSecondFactorTest : public testing::AuthSimTest {
 protected:
  void SetUp() override {
    AuthSimTest::SetUp();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      // A nullopt records that the variable was absent, so TearDown unsets it instead of setting
      // it to an empty string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      setenv(name, (home_.path() + "/" + name).c_str(), 1);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The base TearDown runs after the variables are restored: the reverse of SetUp's order.
    AuthSimTest::TearDown();
  }
  // zorvik-sim with `users` added to "acme", and the program's settings pointing at it.
  void Start(const json& users) {
    // The users are appended to the first tenant of the default scenario; the login cases name
    // that tenant "acme".
    StartSim(sim_, Scenario([&](json& s) {
               for (const json& user : users) s["tenants"][0]["users"].push_back(user);
             }));
    // Each setting is written by running the CLI itself, so it lands in the same XDG folders the
    // later runs read. A failing ASSERT here returns only from Start, and the streamed key names
    // which setting failed.
    for (const auto& [key, value, kind] : std::vector<std::array<std::string, 3>>{
             {"DiscoveryPrimaryUrl", sim_.HttpUrl(""), "str"},
             {"DiscoveryBackupUrl", "http://127.0.0.1:1", "str"},
             {"DisableUpgrade", "1", "int"},
             {"PrivacyVersion", "20230515", "enc"}}) {
      ASSERT_EQ(testing::RunVeltranoCli({"settings", "set", key, value, "--kind", kind}), 0) << key;
    }
  }

  testing::TempDir home_;
  testing::SimProcess sim_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CliSecondFactorTest, LoginWithEachSecondFactorAndResetThePassword) {
  // The same key goes to the sim as otto's OTP key, feeds CurrentTotp for the code typed, and is
  // expected back inside the otpauth line shown.
  const std::string key = "JBSWY3DPEHPK3PXP";
  Start(json::array(
      {{{"name", "otto"},
        {"password", "Otto#2024"},
        {"signIn", {{"outcome", "otp_bind"}, {"otpKey", key}}}},
       {{"name", "sam"}, {"password", "Sam#20245"}, {"signIn", {{"outcome", "sms"}}}},
       {{"name", "rita"}, {"password", "Rita#2024x"}, {"reset", {{"code", "246810"}}}}}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> shown;
  } cases[] = {
      {"binding an authenticator",
       {"login", "acme", "--user", "otto"},
       "Otto#2024\n" + testing::CurrentTotp(key) + "\n",
       {"otpauth://totp/otto?secret=" + key + "&issuer=Zorvik_acme\n", "\u2588\u2588",
        "signed in as otto"}},
      {"SMS code", {"login", "acme", "--user", "sam"}, "Sam#20245\n135790\n", {"signed in as sam"}},
      {"password reset by mail",
       {"password", "reset", "acme", "--user", "rita"},
       "m\nRita#2025new\nRita#2025new\n246810\n",
       {"password reset"}},
  };
  // All cases run in order against one sim, each as a separate CLI process, and a failing case
  // does not stop the later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    EXPECT_EQ(testing::RunVeltranoCli(c.args, c.input, &output), 0) << output;
    // Each expected text only has to appear somewhere in the output; the order of the texts is not
    // checked.
    for (const std::string& text : c.shown) EXPECT_NE(output.find(text), std::string::npos) << text;
  }
  // Exactly one forgot-password request, whose verification type is "mailbox", shows that the "m"
  // answer chose mail.
  auto reset = sim_.RequestsTo("/api/mobile/v2/forgotpassword");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(json::parse(reset[0].body)["verifiCodeType"], "mailbox");
  // Every request the sim recorded, from all three flows, must carry an empty violation.
  for (auto& r : sim_.Requests()) EXPECT_EQ(r.violation, "") << r.path << " " << r.body;

  // The new password signs in.
  std::string output;
  // A login with the password set by the reset proves the sim accepted the change.
  EXPECT_EQ(testing::RunVeltranoCli({"login", "acme", "--user", "rita"}, "Rita#2025new\n", &output),
            0);
  EXPECT_NE(output.find("signed in as rita"), std::string::npos) << output;
  // The change runs on the session from the login just before. The input gives the current
  // password, then the new one twice; the login that follows uses the new one.
  EXPECT_EQ(testing::RunVeltranoCli({"password", "change"},
                                    "Rita#2025new\nRita#2026new\nRita#2026new\n", &output),
            0);
  EXPECT_NE(output.find("password changed"), std::string::npos) << output;
  EXPECT_EQ(testing::RunVeltranoCli({"login", "acme", "--user", "rita"}, "Rita#2026new\n", &output),
            0);
  // The password help text must list the reset subcommand.
  EXPECT_EQ(testing::RunVeltranoCli({"password", "--help"}, "", &output), 0);
  EXPECT_NE(output.find("password reset"), std::string::npos);
}

}  // namespace
}  // namespace veltrano
