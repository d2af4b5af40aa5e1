// zorvik-sim's upgrade offer and demo installer, fetched with plain libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>

#include "CurlBody.h"
#include "SimProcess.h"
#include "TempDir.h"

namespace veltrano {
namespace {

using testing::AppendToString;

using nlohmann::json;

// Result of one plain fetch; status keeps its zero default whenever the transfer itself failed,
// because the response code is read only after a successful perform.
struct InstallerAnswer {
  long status = 0;
  std::string body;
};

// Sends a POST carrying the form when one is given and a GET otherwise, and bypasses any proxy for
// every host so the request reaches the local simulator directly. The body is collected whatever
// the status, so a failing answer can still be printed or searched.
InstallerAnswer FetchInstaller(const std::string& url, const char* form = nullptr) {
  InstallerAnswer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (form) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form);
  // A refused or timed-out connection therefore shows as status 0 and never as an HTTP code.
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  return answer;
}

// Returns the MD5 of the bytes as lowercase hex, two characters per digest byte, so 32 characters
// for MD5's 16-byte digest.
std::string Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static const char kHex[] = "0123456789abcdef";
    // The high nibble comes first, so a byte of 0xa3 becomes "a" then "3".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

class InstallerEndpointsTest : public ::testing::Test {
 protected:
  // Starts the simulator (plain HTTP) with this upgrade section.
  bool Start(const json& upgrade) {
    // The simulator is stopped before the new start so the rewritten scenario file, always at the
    // same path, takes effect.
    if (sim_.running()) sim_.Stop();
    const std::string path = dir_.File("scenario.json");
    testing::WriteFileBytes(path, json{{"upgrade", upgrade}}.dump());
    testing::SimOptions options;
    options.scenario = path;
    options.https = false;
    return sim_.Start(options);
  }
  // Asks for an upgrade as a windows client on version 1.0.0. A body that is not JSON parses to a
  // discarded value instead of throwing, so lookups on it fail the expectations rather than abort
  // the test.
  json Offer() {
    InstallerAnswer a = FetchInstaller(sim_.HttpUrl("/s/mobile/v1/upgrade"),
                     "customerId=1&type=Custom&model=windows&version=1.0.0");
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
  }

  testing::TempDir dir_;
  testing::SimProcess sim_;
};

TEST_F(InstallerEndpointsTest, OfferPointsAtThePaddedScriptWithTheChosenChecksum) {
  // A size of 100000 makes the simulator pad the script out to exactly that many bytes.
  ASSERT_TRUE(Start({{"version", "2.0.0"}, {"installer", {{"size", 100000}}}}));
  json offer = Offer();
  ASSERT_EQ(offer["url"], sim_.HttpUrl("/sim/installer/setup.exe"));
  InstallerAnswer file = FetchInstaller(offer["url"].get<std::string>());
  ASSERT_EQ(file.status, 200);
  ASSERT_EQ(file.body.size(), 100000u);
  EXPECT_EQ(file.body.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_NE(file.body.find("version='2.0.0'\n"), std::string::npos);
  // The found position is the start of "exit 0\n", which is 7 characters long, so end + 7 is the
  // first padding '#'.
  const size_t end = file.body.find("exit 0\n#");  // the padding follows the script's end
  ASSERT_NE(end, std::string::npos);
  // Everything after the script's end must be padding made only of '#', '.' and newlines.
  EXPECT_EQ(file.body.find_first_not_of("#.\n", end + 7), std::string::npos);
  EXPECT_EQ(offer["checksum"], Md5(file.body));

  // A wrong checksum is still 32 hex characters, just not the MD5 of the served file.
  ASSERT_TRUE(Start({{"version", "2.0.0"}, {"installer", {{"checksum", "wrong"}}}}));
  offer = Offer();
  file = FetchInstaller(offer["url"].get<std::string>());
  EXPECT_EQ(offer["checksum"].get<std::string>().size(), 32u);
  EXPECT_NE(offer["checksum"], Md5(file.body));

  // The "empty" choice yields an empty checksum text in the offer.
  ASSERT_TRUE(Start({{"version", "2.0.0"}, {"installer", {{"checksum", "empty"}}}}));
  EXPECT_EQ(Offer()["checksum"], "");
  // The section's own url and checksum win over the demo installer's.
  ASSERT_TRUE(Start({{"url", "https://elsewhere.invalid/s.exe"},
                     {"checksum", "abc"},
                     {"installer", json::object()}}));
  // With its own url and checksum the section is answered as written, and the installer object is
  // not echoed into the offer.
  offer = Offer();
  EXPECT_EQ(offer["url"], "https://elsewhere.invalid/s.exe");
  EXPECT_EQ(offer["checksum"], "abc");
  EXPECT_FALSE(offer.contains("installer"));
}

// A section without an installer, and each malformed installer value, shape both the offer and the
// download endpoint.
TEST_F(InstallerEndpointsTest, NoInstallerOrAMalformedOne) {
  ASSERT_TRUE(Start({{"version", "2.0.0"}}));
  EXPECT_EQ(Offer()["url"], "");
  // Without an installer section the demo file does not exist at all, hence 404 instead of a
  // server error.
  EXPECT_EQ(FetchInstaller(sim_.HttpUrl("/sim/installer/setup.exe")).status, 404);
  // Each value is one kind of malformation: not an object, an unknown checksum choice, a negative
  // size, a non-numeric speed and an unknown key.
  for (const json& bad : {json("right"), json{{"checksum", "RIGHT"}}, json{{"size", -1}},
                          json{{"bytesPerSecond", "fast"}}, json{{"rate", 1}}}) {
    SCOPED_TRACE(bad.dump());
    ASSERT_TRUE(Start({{"version", "2.0.0"}, {"installer", bad}}));
    EXPECT_EQ(FetchInstaller(sim_.HttpUrl("/sim/installer/setup.exe")).status, 500);
    InstallerAnswer offer = FetchInstaller(sim_.HttpUrl("/s/mobile/v1/upgrade"),
                         "customerId=1&type=Custom&model=windows&version=1.0.0");
    EXPECT_EQ(offer.status, 500);
    // The error body names the faulty section so a broken scenario can be located from the answer
    // alone.
    EXPECT_NE(offer.body.find("scenario: upgrade.installer: "), std::string::npos) << offer.body;
  }
}

}  // namespace
}  // namespace veltrano
