// CHttpClient against the real simulator over loopback HTTP and HTTPS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "foundation/HttpClient.h"
#include "foundation/HttpErrors.h"

namespace veltrano {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Makes a fixed byte pattern, for example 7, 138, 13 for i = 0, 1, 2, which repeats every 256
// bytes. The download checks expect /files/blob to serve the same sequence.
std::string BlobBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

std::optional<std::string> HeaderValue(const testing::RecordedRequest& request,
                                       const std::string& name) {
  // Header names compare case-insensitively; the first match wins, and a missing header gives
  // nullopt.
  for (const auto& [key, value] : request.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// The names are sorted so that comparisons do not depend on directory order; the tests use this to
// see that a failed download leaves no partial or temporary file.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Fault answers by path: /large is twice the 4194304-byte answer bound, and /largest is exactly
  // the bound, sent without a length. /drip and /drip-download send their bodies one byte at a
  // time, with the given pause in milliseconds between bytes.
  static constexpr char kFaultScenario[] = R"({
    "faults": {
      "/hang": {"hang": true},
      "/close": {"close": true},
      "/large": {"large_body": 8388608},
      "/large-chunked": {"large_body": 8388608, "no_content_length": true},
      "/largest": {"large_body": 4194304, "no_content_length": true},
      "/drip": {"drip_ms": 100, "body": "{\"code\":0,\"message\":\"one byte at a time\"}"},
      "/drip-download": {"drip_ms": 150, "body": "0123456789abcdef"}
    }
  })";

  void SetUp() override {
    // A value left in the environment would make HTTPS trusted in tests that expect it not to be.
    unsetenv(kExtraCaFileVariable);
    // Loopback must never go through a proxy a developer has configured.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The scenario file must exist before the simulator starts, because the simulator is given its
    // path.
    WriteFileBytes(scenario_dir_.File("http.json"), kFaultScenario);
    testing::SimOptions options;
    options.scenario = scenario_dir_.File("http.json");
    options.https = true;
    ASSERT_TRUE(sim_.Start(options));
    // The downloads folder sits inside this test's temporary folder, so FolderEntries sees only
    // files written by this test.
    downloads_ = scenario_dir_.path() + "/downloads";
    std::filesystem::create_directory(downloads_);
  }
  // setenv changes the whole process, so the variable is cleared for the tests that follow.
  void TearDown() override { unsetenv(kExtraCaFileVariable); }

  // foundation_ collects the client's log, which some tests search for exact lines.
  testing::IsolatedFoundation foundation_;
  TempDir scenario_dir_;
  testing::SimProcess sim_;
  std::string downloads_;
};

TEST_F(HttpClientTest, PostCarriesTheHeadersAndBodyTheServerRecords) {
  CHttpClient client;
  std::string response, raw_headers;
  uint32_t status = 0;
  const std::string body = R"({"userName":"alice","password":"x"})";
  // "10086" and "SN-1" become the customerId and sn headers, and true selects a JSON Content-Type.
  // An extra header is accepted both with and without a trailing CRLF. raw_headers gets the status
  // line through the blank line that ends the headers.
  ASSERT_EQ(client.PostRequest(sim_.HttpUrl("/echo"), body, response, status, "10086", "SN-1", true,
                               "X-FH-AUTH-HEADER:token-1\r\n", "type:windows", "", &raw_headers),
            0u);
  EXPECT_EQ(status, 200u);
  EXPECT_NE(response.find("\"code\":0"), std::string::npos);
  EXPECT_EQ(raw_headers.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(raw_headers.ends_with("\r\n\r\n"));

  auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/echo");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(HeaderValue(request, "Content-Type"), "application/json");
  EXPECT_EQ(HeaderValue(request, "customerId"), "10086");
  EXPECT_EQ(HeaderValue(request, "sn"), "SN-1");
  EXPECT_EQ(HeaderValue(request, "X-FH-AUTH-HEADER"), "token-1");
  EXPECT_EQ(HeaderValue(request, "type"), "windows");
  EXPECT_EQ(HeaderValue(request, "User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/75.0.3770.80 Safari/537.36");
}

TEST_F(HttpClientTest, RequestsWithoutIdentityAndGetAnswers) {
  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  // With false, the body is sent as a form, and an empty customerId or sn is left out instead of
  // sent as an empty header.
  ASSERT_EQ(client.PostRequest(sim_.HttpUrl("/echo"), "customerId=1&sn=2&model=windows", response,
                               status, "", "", false),
            0u);
  EXPECT_EQ(status, 200u);
  // PostRequestWithHeaders sends JSON and only the headers listed; requests[1] below shows no
  // customerId.
  ASSERT_EQ(client.PostRequestWithHeaders(sim_.HttpUrl("/echo"), "{}", response, status,
                                          {"X-FH-AUTH-HEADER:t\r\n", "sn:S"}),
            0u);
  ASSERT_EQ(client.GetRequest(sim_.HttpUrl("/echo?lang=en"), response, status, "type:windows"), 0u);
  EXPECT_EQ(status, 200u);
  EXPECT_NE(response.find("\"code\":0"), std::string::npos);

  auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(HeaderValue(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderValue(requests[0], "customerId"), std::nullopt);
  EXPECT_EQ(HeaderValue(requests[0], "sn"), std::nullopt);
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(HeaderValue(requests[1], "Content-Type"), "application/json");
  EXPECT_EQ(HeaderValue(requests[1], "customerId"), std::nullopt);
  EXPECT_EQ(HeaderValue(requests[1], "sn"), "S");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].query, "lang=en");
  EXPECT_EQ(HeaderValue(requests[2], "type"), "windows");
  EXPECT_EQ(HeaderValue(requests[2], "Content-Type"), std::nullopt);
}

TEST_F(HttpClientTest, DownloadWritesTheBytesAndReportsProgress) {
  // Adding 17 makes the size not a whole number of MiB, so the last partial block must also be
  // written.
  const size_t size = 3 * 1024 * 1024 + 17;
  const std::string target = downloads_ + "/setup.exe";
  CHttpClient client;
  // -1 marks a client that has not run a request yet.
  EXPECT_EQ(client.LastResult(), -1);
  uint32_t status = 0;
  ASSERT_EQ(
      client.DownloadFile(sim_.HttpUrl("/files/blob?size=" + std::to_string(size)), target, status),
      0u);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(client.Progress(), 100);
  EXPECT_EQ(client.LastStatus(), 200u);
  EXPECT_EQ(client.LastResult(), 0);
  EXPECT_FALSE(client.IsDownloading());
  EXPECT_TRUE(ReadFileBytes(target) == BlobBytes(size));
  EXPECT_EQ(FolderEntries(downloads_), std::vector<std::string>{"setup.exe"});
}

TEST_F(HttpClientTest, DownloadThatCannotCompleteLeavesNoFile) {
  struct Case {
    const char* query;
    uint32_t result;
    uint32_t status;
  };
  // A 404 still gives result 0 and reports the code only through status; a body with no length
  // fails with status 200; a dropped connection gives status 0. In none of these cases is a file
  // left behind.
  const Case cases[] = {
      {"/files/blob?size=100&status=404", 0, 404},
      {"/files/blob?size=100&nolength=1", kErrorHttpHeaderNotFound, 200},
      {"/close", kErrorInternetConnectionAborted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CHttpClient client;
    // Starting at 1 shows that status is overwritten, also with 0.
    uint32_t status = 1;
    EXPECT_EQ(client.DownloadFile(sim_.HttpUrl(c.query), downloads_ + "/logo.png", status),
              c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(client.LastResult(), c.result);
    EXPECT_EQ(client.LastStatus(), c.status);
    EXPECT_TRUE(FolderEntries(downloads_).empty());
  }
  // These log lines come from the no-length and dropped-connection cases.
  EXPECT_NE(foundation_.LogText().find("Failed to get file size, error code 12150"),
            std::string::npos);
  EXPECT_NE(foundation_.LogText().find("Failed to send request error code 12030"),
            std::string::npos);
}

TEST_F(HttpClientTest, CancelFromAnotherThreadStopsTheDownloadAndRemovesIt) {
  const std::string target = downloads_ + "/setup.exe";
  CHttpClient client;
  std::atomic<bool> done{false};
  // Cancel once data is on its way to disk, as the progress dialog would.
  std::thread canceller([&] {
    while (!done.load()) {
      if (client.IsDownloading() && !FolderEntries(downloads_).empty()) {
        client.Cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  uint32_t status = 0;
  // 1 GiB cannot finish before the cancel arrives.
  uint32_t result = client.DownloadFile(
      sim_.HttpUrl("/files/blob?size=" + std::to_string(uint64_t{1} << 30)), target, status);
  // done is set after DownloadFile returns, so the thread also stops if its condition never held;
  // join comes before the checks.
  done = true;
  canceller.join();
  EXPECT_EQ(result, kErrorInternetOperationCancelled);
  EXPECT_LT(client.Progress(), 100);
  EXPECT_FALSE(client.IsDownloading());
  EXPECT_TRUE(FolderEntries(downloads_).empty());

  // The cancel stays in force for this client.
  EXPECT_EQ(client.DownloadFile(sim_.HttpUrl("/files/blob?size=10"), target, status),
            kErrorInternetOperationCancelled);
  EXPECT_TRUE(FolderEntries(downloads_).empty());
}

TEST_F(HttpClientTest, PutFileSendsTheFileAsTheRawBody) {
  std::string content = BlobBytes(300 * 1024);
  // A NUL inside the content shows that the body is sent by size and not cut at the first zero
  // byte.
  content[5] = '\0';
  const std::string source = scenario_dir_.File("bundle.zip");
  WriteFileBytes(source, content);
  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  ASSERT_EQ(client.PutFile(sim_.HttpUrl("/upload/windows_diagnosis.zip"), source, response, status),
            0u);
  EXPECT_EQ(status, 200u);
  EXPECT_NE(response.find("\"size\":" + std::to_string(content.size())), std::string::npos);
  // The simulator stores the upload under the last path segment of the URL.
  EXPECT_TRUE(ReadFileBytes(sim_.files_dir() + "/windows_diagnosis.zip") == content);

  auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body_size, content.size());
  EXPECT_EQ(HeaderValue(requests[0], "Content-Type"), "application/zip");
  EXPECT_EQ(HeaderValue(requests[0], "Content-Disposition"),
            "attachment; filename=\"windows_diagnosis.zip\"");

  EXPECT_EQ(client.PutFile(sim_.HttpUrl("/upload/x.zip"), scenario_dir_.File("missing.zip"),
                           response, status),
            kErrorFileNotFound);
  // The count is still 1: a missing source file fails before any request is sent.
  EXPECT_EQ(sim_.Requests().size(), 1u);
}

TEST_F(HttpClientTest, HttpsNeedsTheExtraAuthorityVariable) {
  std::string response;
  uint32_t status = 0;
  {
    CHttpClient client;
    // Without the variable, the simulator's authority is unknown and no HTTP status is reported.
    EXPECT_EQ(client.GetRequest(sim_.HttpsUrl("/echo"), response, status), kErrorInternetInvalidCa);
    EXPECT_EQ(status, 0u);
  }
  setenv(kExtraCaFileVariable, sim_.ca_path().c_str(), 1);
  // The simulator's certificate must be accepted both for the address and for the name.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    CHttpClient client;
    std::string url = "https://" + host + ":" + std::to_string(sim_.https_port()) + "/echo";
    ASSERT_EQ(client.PostRequest(url, "{}", response, status, "1", "S", true), 0u);
    EXPECT_EQ(status, 200u);
    EXPECT_NE(response.find("\"code\":0"), std::string::npos);
  }
  // Trust is for the named authority only: a plain-text peer on the TLS port still fails.
  CHttpClient client;
  // This is the plain HTTP port reached with https, so the handshake itself fails.
  std::string url = "https://127.0.0.1:" + std::to_string(sim_.http_port()) + "/echo";
  EXPECT_EQ(client.GetRequest(url, response, status), kErrorInternetSecurityChannelError);

  // The trusted set is kept between requests; it follows the variable and the file's content.
  // (New clients: one client reuses its verified connection.)
  auto get = [&] { return CHttpClient().GetRequest(sim_.HttpsUrl("/echo"), response, status); };
  testing::TempDir dir;
  const std::string other = dir.File("other-ca.pem");
  std::ifstream sim_ca(sim_.ca_path());
  // A copy of the simulator's authority under another path shows that trust follows the file the
  // variable names.
  std::ofstream(other) << sim_ca.rdbuf();
  setenv(kExtraCaFileVariable, other.c_str(), 1);
  EXPECT_EQ(get(), 0u);
  std::ofstream(other, std::ios::trunc) << "not a certificate\n";
  // The same path now holds no certificate, so trust goes away with the file's content.
  EXPECT_EQ(get(), kErrorInternetInvalidCa);
  unsetenv(kExtraCaFileVariable);
  EXPECT_EQ(get(), kErrorInternetInvalidCa);
}

// A broken or hostile server may send any amount: what is held in memory is bounded.
TEST_F(HttpClientTest, AnswersAboveTheBoundEndTheRequest) {
  for (const char* path : {"/large", "/large-chunked"}) {
    SCOPED_TRACE(path);
    CHttpClient client;
    // "stale" and 7 show that a failed request clears both outputs.
    std::string response = "stale";
    uint32_t status = 7;
    // The query carries a marker string, so the log check below can show that queries are kept out
    // of the log.
    EXPECT_EQ(client.PostRequest(sim_.HttpUrl(path) + "?token=secret-query", "{}", response, status,
                                 "1", "S", true),
              kErrorHttpInvalidServerResponse);
    EXPECT_EQ(response, "");
    EXPECT_EQ(status, 0u);
  }
  const std::string log = foundation_.LogText();
  EXPECT_NE(log.find("Answer from " + sim_.HttpUrl("/large") + " is larger than 4194304 bytes"),
            std::string::npos);
  EXPECT_EQ(log.find("secret-query"), std::string::npos);  // queries are not logged

  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  ASSERT_EQ(client.GetRequest(sim_.HttpUrl("/largest"), response, status), 0u)
      << "the bound itself is allowed";
  // An answer of exactly kMaxAnswerBytes passes; only answers above it end the request.
  EXPECT_EQ(response.size(), kMaxAnswerBytes);
  // Downloads go to a file and are not bounded.
  ASSERT_EQ(
      client.DownloadFile(sim_.HttpUrl("/files/blob?size=6000000"), downloads_ + "/big", status),
      0u);
  // 6000000 bytes is more than 4194304, yet the whole file arrives.
  EXPECT_EQ(ReadFileBytes(downloads_ + "/big").size(), 6000000u);
}

// The receive time-out bounds silence only; a server that sends a byte now and then is given
// the connect and the receive time-out together for the whole request.
TEST_F(HttpClientTest, ADrippingAnswerEndsAtTheRequestDeadline) {
  // The deadline is the connect and receive time-outs added together: 40000 + 40000 gives 80000,
  // and the client below gets 500 + 500, that is 1000 ms.
  EXPECT_EQ(RequestDeadlineMs(40000, 40000), 80000);
  CHttpClient client(500, 500);
  std::string response = "stale";
  uint32_t status = 7;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.PostRequest(sim_.HttpUrl("/drip"), "{}", response, status, "1", "S", true),
            kErrorInternetTimeout);
  const auto took = std::chrono::steady_clock::now() - start;
  // Well past the 500 ms receive time-out; libcurl rounds its own clock to milliseconds, so the
  // 1000 ms deadline may be met a fraction of a millisecond early.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(3500));  // the whole answer takes 4 s
  EXPECT_EQ(response, "");
  EXPECT_NE(foundation_.LogText().find("Request to " + sim_.HttpUrl("/drip") +
                                       " ended: no complete answer within 1000 ms"),
            std::string::npos);

  // A download is no request for an answer: it runs as long as data keeps coming.
  ASSERT_EQ(client.DownloadFile(sim_.HttpUrl("/drip-download"), downloads_ + "/slow", status), 0u);
  // The 16 bytes at 150 ms each take about 2.4 s, well past the 1000 ms deadline, so a complete
  // file shows that downloads are not held to that deadline.
  EXPECT_EQ(ReadFileBytes(downloads_ + "/slow"), "0123456789abcdef");
}

TEST_F(HttpClientTest, TransportFailuresGiveTheInternetErrorNumbers) {
  // A port nobody listens on: bind one, then let it go.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in a zeroed address lets the kernel pick a free loopback port; getsockname reads that
  // port back, and close frees it, so a connect to it is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  struct Case {
    std::string url;
    std::vector<uint32_t> results;
  };
  // Where a case lists two results, either one is accepted. A name under .invalid never resolves.
  // /slow?ms=5000 and /hang stay silent past the client's 500 ms receive time-out.
  const Case cases[] = {
      {refused, {kErrorInternetCannotConnect}},
      {"http://veltrano-no-such-host.invalid/echo", {kErrorInternetNameNotResolved}},
      {sim_.HttpUrl("/slow?ms=5000"), {kErrorInternetTimeout}},
      {sim_.HttpUrl("/hang"), {kErrorInternetTimeout}},
      {sim_.HttpUrl("/close"), {kErrorInternetConnectionAborted, kErrorInternetConnectionReset}},
      {"ftp://127.0.0.1/x", {kErrorInternetUnrecognizedScheme}},
      {"127.0.0.1/echo", {kErrorInternetUnrecognizedScheme, kErrorInternetInvalidUrl}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh client for each case keeps one case's connection or state from affecting the next.
    CHttpClient client(5000, 500);
    std::string response = "stale";
    uint32_t status = 7;
    uint32_t result = client.PostRequest(c.url, "{}", response, status, "1", "S", true);
    EXPECT_NE(std::find(c.results.begin(), c.results.end(), result), c.results.end())
        << "result " << result;
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(response, "");
  }
}

}  // namespace
}  // namespace veltrano
