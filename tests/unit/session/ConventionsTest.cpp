/*
 * Checks the conventions the session code keeps for orchestrator addresses and server answers.
 * ComposeAuthUrl builds the auth URL and saves it as AuthUrl. IsOrchestratorDomain decides which
 * texts name a host, and OrchestratorOrigin and JoinUrlPath cut and join URLs. ResponseErrorText
 * turns a JSON error answer into "code text", drawing on the answer, built-in texts or loaded
 * tables in the UI language. FilterIPv4List keeps only IPv4 items. Tests that touch settings run
 * inside IsolatedFoundation.
 */
#include <gtest/gtest.h>

#include "ScopedPlatform.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "session/ErrorResources.h"
#include "session/HostRoutes.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"

namespace veltrano {
namespace {

// A bare IPv4 address gets http and a host name gets https. An explicit scheme is kept, a trailing
// '/' is dropped, and the auth path is appended. Each result is also saved as AuthUrl.
TEST(OrchestratorUrls, ComposeAuthUrlAddsTheRightSchemeAndStoresIt) {
  testing::IsolatedFoundation world;
  struct Case {
    std::string domain, expected;
  } cases[] = {
      {"10.1.2.3/", "http://10.1.2.3/api/mobile/v2/auth"},
      {"orch.example.com", "https://orch.example.com/api/mobile/v2/auth"},
      {"https://orch.example.com/", "https://orch.example.com/api/mobile/v2/auth"},
      {"http://10.0.0.1:8080", "http://10.0.0.1:8080/api/mobile/v2/auth"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeAuthUrl(c.domain), c.expected);
    EXPECT_EQ(GetSettingString("AuthUrl"), c.expected);
  }
}

// Accepted: names, IPv4, bracketed IPv6, an http(s) scheme in any case, a port, and one trailing
// '/'. Rejected: paths, queries, user info, spaces, bad labels, empty ports or ports 0 and 65536,
// bad IPv4, other schemes, broken brackets, a double '/', and a non-ASCII byte.
TEST(OrchestratorUrls, DiscoveryDomainMustNameAHost) {
  for (const char* domain :
       {"orch.example.com", "10.1.2.3/", "https://127.0.0.1:8443", "HTTP://Orch-1.example:80/",
        "localhost", "[::1]:8443", "https://[fe80::1]"}) {
    EXPECT_TRUE(IsOrchestratorDomain(domain)) << domain;
  }
  for (const char* domain : {"",
                             "/",
                             "https://",
                             "https:///",
                             "orch.example/path",
                             "orch.example?x",
                             "u@orch.example",
                             "orch .example",
                             "-orch.example",
                             "orch..example",
                             "orch.example:",
                             "orch.example:0",
                             "orch.example:65536",
                             "999.1.2.3",
                             "10.1.2",
                             "ftp://orch.example",
                             "[::1",
                             "[]:80",
                             "https://orch.example//",
                             "\xff.example"}) {
    EXPECT_FALSE(IsOrchestratorDomain(domain)) << domain;
  }
}

// The origin is everything before the first "/api" after the host, matched as text. So "/apiary"
// also cuts, while a host named api does not.
TEST(OrchestratorUrls, OriginIsCutBeforeTheFirstApiOfThePath) {
  struct Case {
    std::string url, origin;
  } cases[] = {
      {"https://o.example/api/mobile/v2/auth", "https://o.example"},
      {"https://o.example:8443/x/api/y/api", "https://o.example:8443/x"},
      {"https://o.example", "https://o.example"},
      {"https://api.example/api/mobile", "https://api.example"},
      {"https://x/apiary/api/v", "https://x"},  // "/api" as text, as the orchestrator's paths are
  };
  for (const auto& c : cases) EXPECT_EQ(OrchestratorOrigin(c.url), c.origin) << c.url;
  // JoinUrlPath leaves exactly one '/' between the parts, whether or not either side brings its
  // own.
  EXPECT_EQ(JoinUrlPath("https://o/", "/s/mobile/pubkey/obtain"),
            "https://o/s/mobile/pubkey/obtain");
  EXPECT_EQ(JoinUrlPath("https://o", "s/x"), "https://o/s/x");
}

// No code, or a code with neither a message nor a known text, gives "". The message is cut at its
// first '.', and language 2052 picks message_cn. Code 1007 has a built-in text. For 401,
// invalidReasonCode picks a keyword unless message_cn exists, and reason 9 also needs
// mobileBindDevice false.
TEST(ResponseErrors, TextsForErrorAnswers) {
  testing::IsolatedFoundation world;
  struct Case {
    const char* answer;
    uint32_t language;
    std::string expected;
  } cases[] = {
      {"", 0, ""},
      {R"({"message":"no code"})", 0, ""},
      {R"({"code":1999,"message":"Bad input. Details"})", 0, "1999 Bad input"},
      {R"({"code":12,"message":"English","message_cn":"中文"})", 0, "12 English"},
      {R"({"code":12,"message":"English","message_cn":"中文"})", 2052, "12 中文"},
      {R"({"code":1007,"message":"x"})", 0, "1007 The customer ID does not exist"},
      {R"({"code":55,"message":"Plain"})", 0, "55 Plain"},
      {R"({"code":55})", 0, ""},
      {R"({"code":401,"message":"denied","invalidReasonCode":1})", 0, "401 ChangePass"},
      {R"({"code":401,"message":"denied","invalidReasonCode":3})", 0, "401 OrchKickOff"},
      {R"({"code":401,"message":"denied","invalidReasonCode":5})", 0, "401 LdapConfigChange"},
      {R"({"code":401,"message":"denied","invalidReasonCode":9,"mobileBindDevice":false})", 0,
       "401 BindDevice"},
      {R"({"code":401,"message":"denied","invalidReasonCode":9})", 0, "401 denied"},
      // Both texts are final: no reason keyword takes their place.
      {R"({"code":401,"message":"Signed in elsewhere","message_cn":"已在别处登录","invalidReasonCode":3})",
       0, "401 Signed in elsewhere"},
      {R"({"code":401,"message":"Unbound","message_cn":"设备未绑定","invalidReasonCode":9,"mobileBindDevice":false})",
       2052, "401 设备未绑定"},
  };
  for (const auto& c : cases) {
    SetUiLanguage(c.language);
    EXPECT_EQ(ResponseErrorText(c.answer), c.expected) << c.answer;
  }
  // Resets the UI language so later tests start from 0.
  SetUiLanguage(0);
}

// A code found in the tables gets the table text, while 1500, outside them, keeps its message. An
// errorResourceVersion that differs from the OrchErroResVersion setting calls the refresher with
// the version and URL. Once the setting matches, the refresher is not called again.
TEST(ResponseErrors, ErrorResourceTablesAreConsultedAndRefreshedWhenStale) {
  testing::IsolatedFoundation world;
  ErrorResourceTables tables;
  tables.english = {{2000, "Two thousand"}, {2001, "Two thousand one"}};
  tables.chinese = {{2000, "两千"}};
  tables.version_too_low = {2001};
  SetErrorResourceTables(tables);
  std::vector<std::string> refreshed;
  SetErrorResourceRefresher(
      [&](const std::string& v, const std::string& url) { refreshed.push_back(v + "@" + url); });
  EXPECT_EQ(ResponseErrorText(
                R"({"code":2000,"errorResourceVersion":"3","errorResourceDownloadUrl":"u"})"),
            "2000 Two thousand");
  EXPECT_EQ(refreshed, std::vector<std::string>{"3@u"});
  SetSettingString("OrchErroResVersion", "3");
  ResponseErrorText(R"({"code":2000,"errorResourceVersion":"3","errorResourceDownloadUrl":"u"})");
  EXPECT_EQ(refreshed.size(), 1u);  // current: not fetched again
  EXPECT_EQ(ResponseErrorText(R"({"code":1500,"message":"below the table"})"),
            "1500 below the table");
  // IsVersionTooLowCode checks the answer's code against version_too_low.
  EXPECT_TRUE(IsVersionTooLowCode(R"({"code":2001})"));
  EXPECT_FALSE(IsVersionTooLowCode(R"({"code":2000})"));
  // Clears the global refresher and tables so that later tests see none.
  SetErrorResourceRefresher(nullptr);
  SetErrorResourceTables({});
}

// Three codes share the timeout text. Another code, such as 12030, gets "Authentication failed
// with code=N".
TEST(ResponseErrors, NetworkErrorTexts) {
  for (uint32_t code : {12002u, 12007u, 12029u})
    EXPECT_EQ(NetworkErrorText(code),
              "Request time out.The network or the server might be unavailable");
  EXPECT_EQ(NetworkErrorText(12030), "Authentication failed with code=12030");
}

// Items are split on ','. Only well-formed IPv4 addresses and prefixes up to /32 stay, in their
// order. Empty items and anything containing other characters are dropped.
TEST(HostRoutes, OnlyIPv4AddressesAndPrefixesReachTheHelper) {
  testing::IsolatedFoundation world;
  EXPECT_EQ(FilterIPv4List("1.2.3.4,10.0.0.0/8,evil;rm,1.2.3,256.1.1.1,1.2.3.4/33,,5.6.7.8"),
            "1.2.3.4,10.0.0.0/8,5.6.7.8");
  EXPECT_TRUE(ListContains("10.0.0.1,10.0.0.12", "10.0.0.12"));
  // ListContains compares whole comma-separated items.
  EXPECT_FALSE(ListContains("10.0.0.12", "10.0.0.1"));  // not a substring match
}

}  // namespace
}  // namespace veltrano
