/*
 * Checks how the filter list is handled. The version key comes from the site template and version,
 * or else from the download URL. Communication servers are merged into the black set, and the
 * filter file is loaded into the shared filter state. The tests also cover choosing the server
 * addresses, deciding whether the stored list is still current, and logging a route summary. The
 * fixture installs StandinTunnelHelper through ScopedPlatform and resets the process-wide filter
 * state before and after each test, so no test sees a list loaded by another. TearDown also resets
 * the UI language, because the summary test compares against numbered texts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "engine/FilterConfig.h"
#include "foundation/Hashing.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using testing::IsolatedFoundation;

class FilterConfigTest : public ::testing::Test {
 protected:
  // The scope is built here rather than in the constructor, and only after helper_ exists, because
  // the platform holds helper_'s address.
  void SetUp() override {
    platform::Platform p;
    p.tunnel_helper = &helper_;
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    ResetFilterStateForTesting();
  }
  void TearDown() override {
    ResetFilterStateForTesting();
    SetUiLanguage(0);
    scope_.reset();
  }

  // The file is written in binary mode so the "\r\n" in the load test reaches the loader
  // unchanged.
  void WriteFilterFile(const std::string& content) {
    std::ofstream(FilterConfigPath(), std::ios::binary) << content;
  }

  IsolatedFoundation world_;
  platform::StandinTunnelHelper helper_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
};

// With both a site and a version >= 0, the key is "/site/version" and the URL is ignored.
// Otherwise the key is the two path segments before the URL's last "/". For example, "a/b/c/d"
// gives "/b/c". A URL needs at least three "/" for a key.
TEST(FilterVersionKeyTest, FromTheTemplateOrTheDownloadUrl) {
  struct Case {
    std::string site;
    int version;
    std::string url;
    std::string key;
  } cases[] = {
      {"abc", 7, "https://o/x/other/9/list.json", "/abc/7"},
      {"abc", -1, "https://o/x/abc/7/list.json", "/abc/7"},
      {"", 7, "https://o/x/abc/7/list.json", "/abc/7"},
      {"", -1, "a/b/c/d", "/b/c"},
      {"", -1, "/a/b", ""},  // two "/" only
      {"", -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(FilterVersionKey(c.site, c.version, c.url), c.key);
  }
}

// A server is appended to blackIpSet, quoted and joined by "," without a space, only when no entry
// equals it exactly. When anything is added, ipSetMode 1 becomes 0. Existing entries keep their
// spacing. A server listed twice is added once, and when nothing is missing the text comes back
// unchanged, mode 1 included.
TEST(MergeCommunicationServersTest, MissingServersJoinTheBlackSet) {
  struct Case {
    const char* name;
    std::string text;
    std::string servers;
    std::string merged;
    std::string added;
  } cases[] = {
      {"white-set list switches to mode 0",
       R"({"ipSetMode": 1, "whiteIpSet": ["10.0.0.0/8"], "blackIpSet": ["1.1.1.1"]})",
       "1.1.1.1,2.2.2.2",
       R"({"ipSetMode": 0, "whiteIpSet": ["10.0.0.0/8"], "blackIpSet": ["1.1.1.1","2.2.2.2"]})",
       "\"2.2.2.2\""},
      {"empty black set gets no leading comma",
       R"({"ipSetMode": -1, "whiteIpSet": [], "blackIpSet": []})", "2.2.2.2,3.3.3.3",
       R"({"ipSetMode": -1, "whiteIpSet": [], "blackIpSet": ["2.2.2.2","3.3.3.3"]})",
       "\"2.2.2.2\",\"3.3.3.3\""},
      {"a longer address that contains the server is not the server",
       R"({"ipSetMode": 0, "blackIpSet": ["10.0.0.11"]})", "10.0.0.1",
       R"({"ipSetMode": 0, "blackIpSet": ["10.0.0.11","10.0.0.1"]})", "\"10.0.0.1\""},
      {"every server already there: unchanged",
       R"({"ipSetMode": 1, "whiteIpSet": ["10.0.0.0/8"], "blackIpSet": ["2.2.2.2", "1.1.1.1"]})",
       "1.1.1.1,2.2.2.2",
       R"({"ipSetMode": 1, "whiteIpSet": ["10.0.0.0/8"], "blackIpSet": ["2.2.2.2", "1.1.1.1"]})",
       ""},
      {"a repeated server is added once", R"({"blackIpSet": []})", "4.4.4.4,4.4.4.4",
       R"({"blackIpSet": ["4.4.4.4"]})", "\"4.4.4.4\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "x" shows that the added list is assigned rather than appended, including when it ends
    // up empty.
    std::string added = "x";
    EXPECT_EQ(MergeCommunicationServers(c.text, c.servers, &added), c.merged);
    EXPECT_EQ(added, c.added);
  }
}

// Only the first line is read, so "\r\n" and everything after it are dropped. Entries that are not
// addresses, such as the host name, leave the black set, while the CIDR range stays.
// AllServersFiltered asks that each server equal a whole black-set entry, and an empty server list
// passes.
TEST_F(FilterConfigTest, LoadReadsTheFirstLineAndKeepsOnlyAddresses) {
  WriteFilterFile(
      "{\"ipSetMode\": -1, \"whiteIpSet\": [\"10.0.0.0/8\"], \"blackIpSet\": [\"1.1.1.1\", "
      "\"evil.example\", \"10.0.0.11\", \"1.2.3.0/24\"]}\r\nsecond line\n");
  LoadFilterConfig();
  FilterState state = CurrentFilterState();
  EXPECT_EQ(state.text.substr(0, 17), "{\"ipSetMode\": -1,");
  EXPECT_EQ(state.text.back(), '}');
  EXPECT_EQ(state.route_mode, -1);
  EXPECT_EQ(state.white_set, "10.0.0.0/8");
  EXPECT_EQ(state.black_set, "1.1.1.1,10.0.0.11,1.2.3.0/24");

  EXPECT_TRUE(AllServersFiltered(""));
  EXPECT_TRUE(AllServersFiltered("10.0.0.11,1.1.1.1"));
  EXPECT_FALSE(AllServersFiltered("10.0.0.1"));  // only a part of 10.0.0.11
  EXPECT_FALSE(AllServersFiltered("1.1.1.1,9.9.9.9"));

  // A missing file is no news: the state stays.
  std::remove(FilterConfigPath().c_str());
  LoadFilterConfig();
  EXPECT_EQ(CurrentFilterState().black_set, state.black_set);
  EXPECT_EQ(CurrentFilterState().text, state.text);

  // A document without a mode routes nothing.
  WriteFilterFile("{\"whiteIpSet\": [\"10.0.0.0/8\"]}");
  LoadFilterConfig();
  EXPECT_EQ(CurrentFilterState().route_mode, kRouteModeNone);
}

// commuServerAddr comes first, then candidateCommServers. Only entries that are addresses are
// kept, so the entry holding quote characters is dropped, and a lone host name yields an empty
// list.
TEST_F(FilterConfigTest, CommunicationServersAreCheckedAddresses) {
  EXPECT_EQ(
      CommunicationServerList(
          R"({"commuServerAddr":"203.0.113.10","candidateCommServers":["203.0.113.11", "x\"],1"]})"),
      "203.0.113.10,203.0.113.11");
  EXPECT_EQ(CommunicationServerList(R"({"candidateCommServers":["203.0.113.11"]})"),
            "203.0.113.11");
  EXPECT_EQ(CommunicationServerList(R"({"commuServerAddr":"comm.example.com"})"), "");
}

// The stored list is kCurrent only when three things hold. The first line of the file must digest
// to FilterVerify, and FilterVersion must equal the key built from the answer. When the second
// argument is true, each server in the answer must also be in the black set. In any other case a
// download is tried, and these answers carry no URL, so it fails.
TEST_F(FilterConfigTest, StoredListIsCurrentOnlyWhenDigestVersionAndServersAgree) {
  const std::string doc =
      R"({"ipSetMode": 0, "whiteIpSet": ["10.0.0.0/8"], "blackIpSet": ["203.0.113.10"]})";
  const std::string answer = R"({"code":0,"siteTemplateId":"abc","mobileTrafficVersion":7,)"
                             R"("commuServerAddr":"203.0.113.10","candidateCommServers":[]})";
  auto decide = [&](const std::string& connect_answer, bool datapath) {
    FilterDownloadResult download;
    // Both fields are preset to 1 to show that a failure overwrites them.
    download.wparam = 1;
    download.lparam = 1;
    FilterDecision decision =
        PrepareFilterList(connect_answer, datapath, "X-FH-AUTH-HEADER:t", &download);
    if (decision == FilterDecision::kFailed) {
      // No download URL in these answers: the download fails at once.
      EXPECT_EQ(download.wparam, kResultFilterListFailed);
      EXPECT_EQ(download.lparam, 0);
    }
    return decision;
  };
  WriteFilterFile(doc + "\n");
  // The digest is taken of the document without its newline, matching what the loader keeps of the
  // first line.
  SetSettingString("FilterVerify", FixedSuffixDigest(doc));
  SetSettingString("FilterVersion", "/abc/7");
  EXPECT_EQ(decide(answer, true), FilterDecision::kCurrent);
  EXPECT_EQ(CurrentFilterState().text, doc);

  // Another version, another digest, a missing server or an empty key: not current.
  EXPECT_EQ(decide(R"({"siteTemplateId":"abc","mobileTrafficVersion":8})", false),
            FilterDecision::kFailed);
  // A single extra space changes the digest, so the list no longer counts as current.
  SetSettingString("FilterVerify", FixedSuffixDigest(doc + " "));
  EXPECT_EQ(decide(answer, true), FilterDecision::kFailed);
  SetSettingString("FilterVerify", FixedSuffixDigest(doc));
  EXPECT_EQ(decide(answer, true), FilterDecision::kCurrent);
  const std::string extra_server =
      R"({"siteTemplateId":"abc","mobileTrafficVersion":7,"commuServerAddr":"203.0.113.10",)"
      R"("candidateCommServers":["203.0.113.12"]})";
  EXPECT_EQ(decide(extra_server, false), FilterDecision::kCurrent);  // servers matter in mode 0
  EXPECT_EQ(decide(extra_server, true), FilterDecision::kFailed);
  SetSettingString("FilterVersion", "");
  EXPECT_EQ(decide(R"({"code":0})", false), FilterDecision::kFailed);  // no key at all

  // A first connect: no file. The digest of the empty text must not pass for a list.
  std::remove(FilterConfigPath().c_str());
  ResetFilterStateForTesting();
  SetSettingString("FilterVerify", FixedSuffixDigest(""));
  SetSettingString("FilterVersion", "/abc/7");
  EXPECT_EQ(decide(answer, false), FilterDecision::kFailed);
  EXPECT_TRUE(helper_.CallsTo("SaveFilterConfig").empty());
}

// The summary logs the numbered text that matches the mode. A long set is cut and followed by
// "...": here the 25-character white set shows its first 20 characters. An empty set prints
// "none", and in mode 1 the black set line is left out.
TEST_F(FilterConfigTest, RouteSummaryShowsModeAndShortenedSets) {
  WriteFilterFile(
      R"({"ipSetMode": 0, "whiteIpSet": ["10.20.0.0/16", "10.30.0.0/16"], "blackIpSet": []})");
  LoadFilterConfig();
  WriteRouteSummaryLog();
  std::string log = world_.LogText();
  EXPECT_NE(log.find("[INFO] " + *LoadNumberedText(344)), std::string::npos);
  EXPECT_NE(log.find("White set: 10.20.0.0/16,10.30.0..."), std::string::npos) << log;
  EXPECT_NE(log.find("Black set: none"), std::string::npos) << log;

  WriteFilterFile(R"({"ipSetMode": 1, "whiteIpSet": ["10.20.0.0/16"], "blackIpSet": ["1.1.1.1"]})");
  LoadFilterConfig();
  WriteRouteSummaryLog();
  log = world_.LogText();
  EXPECT_NE(log.find("[INFO] " + *LoadNumberedText(342)), std::string::npos);
  EXPECT_NE(log.find("White set: 10.20.0.0/16"), std::string::npos) << log;
  EXPECT_EQ(log.find("White set: 10.20.0.0/16..."), std::string::npos);  // 12 characters: whole
  EXPECT_EQ(log.find("Black set: 1.1.1.1"), std::string::npos);  // mode 1 routes the white set
}

}  // namespace
}  // namespace veltrano
