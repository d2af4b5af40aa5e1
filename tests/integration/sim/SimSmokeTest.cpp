// zorvik-sim as a process, driven with plain libcurl: the contract the client's tests rely on.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "CurlBody.h"
#include "SimProcess.h"
#include "TempDir.h"

namespace veltrano {
namespace {

using testing::AppendToString;

using nlohmann::json;
using testing::ReadFileBytes;
using testing::SimOptions;
using testing::SimProcess;
using testing::TempDir;
using testing::WriteFileBytes;

// One request to make; the defaults describe a GET with no body, no extra headers, the system CA
// store and a 10 second timeout.
struct Call {
  std::string url;
  std::string method = "GET";
  std::string body = "";
  std::vector<std::string> headers = {};
  std::string ca = "";  // trusted CA file; empty = the system's store
  long timeout_ms = 10000;
};

// Outcome of one request: code is libcurl's own result, status is 0 when no HTTP response arrived,
// and seconds is the whole transfer time.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // raw response header block
  double seconds = 0;
};

// Runs one blocking request and fills the body and the raw header block into separate strings. Any
// method other than GET is sent as a custom request with the body attached, so PUT uploads go
// through here as well as POSTs.
Answer Fetch(const Call& call) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  // Keeps libcurl from using signals for its timeouts, which matters because some tests fetch from
  // a second thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendToString);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  if (!call.ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, call.ca.c_str());
  if (call.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // The body is passed with an explicit size, so bytes after an embedded NUL are still sent; the
    // Call outlives the perform, so the pointer stays valid.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  // An empty "Expect:" header stops libcurl from waiting on a 100-continue reply before sending
  // larger bodies such as the 100 KiB upload.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : call.headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  answer.code = curl_easy_perform(curl);
  // Read even after a failure, so a dropped connection leaves status at 0, which the TLS close
  // case checks.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &answer.seconds);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

// Lowercases the whole header block and requires a CRLF before the prefix, so a match only counts
// at the start of a header line and never in the status line. The prefix must be given in
// lowercase; for example "Content-Length: 10" after the status line is found as
// "\r\ncontent-length: 10".
bool HasHeaderLine(const Answer& answer, const std::string& prefix) {
  std::string lower;
  for (char c : answer.headers) lower.push_back(static_cast<char>(tolower(c)));
  return lower.find("\r\n" + prefix) != std::string::npos;
}

// Builds a repeatable byte pattern where byte i is (i * 131 + 7) mod 256: i = 0 gives 7, i = 1
// gives 138, i = 2 gives 269 & 255 = 13. The blob endpoint's output is compared against this, so
// the two must follow the same formula.
std::string BlobBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

class SimSmokeTest : public ::testing::Test {
 protected:
  // libcurl's global setup runs once for the suite, before any easy handle is made.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // Starts the simulator with a scenario written from text (empty = the default scenario).
  bool StartWith(const std::string& scenario_text, bool https = true) {
    SimOptions options;
    options.https = https;
    if (!scenario_text.empty()) {
      options.scenario = dir_.File("scenario.json");
      WriteFileBytes(options.scenario, scenario_text);
    }
    return sim_.Start(options);
  }

  // Always trusts the simulator's CA, so the same helper works for both http and https URLs.
  Answer Post(const std::string& url, const std::string& body,
              std::vector<std::string> headers = {}) {
    return Fetch({url, "POST", body, std::move(headers), sim_.ca_path()});
  }

  TempDir dir_;
  SimProcess sim_;
};

TEST_F(SimSmokeTest, ServesHttpAndHttpsAndHttpsNeedsItsOwnCa) {
  ASSERT_TRUE(StartWith(""));
  EXPECT_GT(sim_.http_port(), 0);
  EXPECT_GT(sim_.https_port(), 0);
  EXPECT_NE(sim_.http_port(), sim_.https_port());
  EXPECT_TRUE(std::filesystem::path(sim_.ca_path()).is_absolute());
  EXPECT_TRUE(std::filesystem::exists(sim_.ca_path()));

  const std::string path = "/static/version/privacyversion.json";
  const std::string expected = R"({"version":"20230515","sdwan_privacy_version":"20230515"})";
  Answer plain = Fetch({sim_.HttpUrl(path)});
  EXPECT_EQ(plain.code, CURLE_OK);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, expected);
  // The certificate must verify for both the address and the name, and verification must fail
  // against the system store alone.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::string url = "https://" + host + ":" + std::to_string(sim_.https_port()) + path;
    Answer trusted = Fetch({url, "GET", "", {}, sim_.ca_path()});
    EXPECT_EQ(trusted.code, CURLE_OK);
    EXPECT_EQ(trusted.body, expected);
    EXPECT_EQ(Fetch({url}).code, CURLE_PEER_FAILED_VERIFICATION);
  }
  // Requests are recorded in arrival order: the first fetch was plain http and the last an https
  // one.
  auto requests = sim_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].scheme, "http");
  EXPECT_EQ(requests.back().scheme, "https");

  ASSERT_TRUE(sim_.Stop());
  // Without https there is neither an https port nor a CA file, yet plain http still answers.
  ASSERT_TRUE(StartWith("", /*https=*/false));
  EXPECT_EQ(sim_.https_port(), 0);
  EXPECT_EQ(sim_.ca_path(), "");
  EXPECT_EQ(Fetch({sim_.HttpUrl("/echo")}).status, 200);
}

TEST_F(SimSmokeTest, RefusesABrokenScenario) {
  // A misspelled fault key and a tenant customerId given as text each make the start fail.
  EXPECT_FALSE(StartWith(R"({"faults": {"/echo": {"stauts": 500}}})"));
  EXPECT_FALSE(StartWith(R"({"tenants": [{"customer": "a", "customerId": "1"}]})"));
  // Each of these fault rules on its own makes the scenario invalid: a large_body of 5, a
  // large_body together with a body, a drip of 0 ms, and drip together with no_content_length.
  for (const char* rule : {R"({"large_body": 5})", R"({"large_body": 100, "body": "x"})",
                           R"({"drip_ms": 0})", R"({"drip_ms": 10, "no_content_length": true})"}) {
    // Each rule is wrapped as the only fault, on the path "/x".
    EXPECT_FALSE(StartWith(std::string(R"({"faults": {"/x": )") + rule + "}}")) << rule;
  }
}

TEST_F(SimSmokeTest, DiscoveryAnswersKnownAndUnknownCustomers) {
  ASSERT_TRUE(StartWith(""));
  const std::string https_origin = "https://127.0.0.1:" + std::to_string(sim_.https_port());
  const std::string http_origin = "http://127.0.0.1:" + std::to_string(sim_.http_port());
  struct Case {
    std::string body;
    long status;
    std::string answer;
  };
  // The second body spells acme with %61 and %6D percent escapes, so the form must be decoded
  // before the customer lookup.
  const Case cases[] = {
      {"customerId=acme&sn=SN-1&model=windows", 200,
       R"({"code":0,"customerId":10086,"orchDomain":")" + https_origin + "\"}"},
      {"customerId=%61c%6De&sn=SN-1&model=windows", 200,
       R"({"code":0,"customerId":10086,"orchDomain":")" + https_origin + "\"}"},
      // A numeric customer text whose answer carries 0: the client falls back to the text.
      {"customerId=20001&sn=SN-1&model=windows", 200,
       R"({"code":0,"customerId":0,"orchDomain":")" + http_origin + "/\"}"},
      {"customerId=nobody&sn=SN-1&model=windows", 400,
       R"({"code":1007,"message":"Customer not found"})"},
      {"sn=SN-1&model=windows", 400, R"({"code":1007,"message":"Customer not found"})"},
  };
  // Each case is posted over http and then https, giving 5 × 2 = 10 recorded requests; index 8 is
  // the http post of the fifth case, the one without customerId.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (const std::string& url :
         {sim_.HttpUrl("/api/mobile/v1/orchinfo"), sim_.HttpsUrl("/api/mobile/v1/orchinfo")}) {
      Answer answer = Post(url, c.body, {"Content-Type: application/x-www-form-urlencoded"});
      EXPECT_EQ(answer.code, CURLE_OK);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.answer);
    }
  }
  auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[0].violation, "");
  EXPECT_EQ(requests[8].violation, "missing customerId");
}

TEST_F(SimSmokeTest, FaultRulesShapeTheAnswer) {
  // Tenant acme gets a fixed orchDomain here, which the delayed discovery answer below repeats
  // verbatim.
  ASSERT_TRUE(StartWith(R"({
    "tenants": [{"customer": "acme", "customerId": 10086, "orchDomain": "orch.example"}],
    "faults": {
      "/echo": {"status": 503, "body": "{\"code\":1999,\"message\":\"Busy. Later\"}", "times": 1},
      "/close": {"close": true},
      "/api/mobile/v1/orchinfo": {"delay_ms": 400},
      "/garbage": {"garbage": true, "no_content_length": true}
    }})"));

  // Six requests follow in all: two to /echo, two to /close, one to discovery and one to /garbage.
  Answer first = Fetch({sim_.HttpUrl("/echo")});
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, R"({"code":1999,"message":"Busy. Later"})");
  Answer second = Fetch({sim_.HttpUrl("/echo")});  // "times": 1 is used up
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"code":0})");

  // A closed connection without any response is reported by libcurl as "got nothing" over plain
  // http.
  EXPECT_EQ(Fetch({sim_.HttpUrl("/close")}).code, CURLE_GOT_NOTHING);
  Answer closed_tls = Fetch({sim_.HttpsUrl("/close"), "GET", "", {}, sim_.ca_path()});
  // Over TLS the exact error depends on when the close hits the handshake, so only failure and the
  // absent status are checked.
  EXPECT_NE(closed_tls.code, CURLE_OK);
  EXPECT_EQ(closed_tls.status, 0);

  Answer delayed =
      Post(sim_.HttpUrl("/api/mobile/v1/orchinfo"), "customerId=acme&sn=1&model=windows");
  // The 400 ms delay of the rule must be included in the measured transfer time.
  EXPECT_GE(delayed.seconds, 0.4);
  EXPECT_EQ(delayed.body, R"({"code":0,"customerId":10086,"orchDomain":"orch.example"})");

  Answer garbage = Fetch({sim_.HttpUrl("/garbage")});
  EXPECT_EQ(garbage.code, CURLE_OK);
  EXPECT_EQ(garbage.status, 200);
  EXPECT_FALSE(garbage.body.empty());
  EXPECT_TRUE(json::parse(garbage.body, nullptr, false).is_discarded());
  // With no_content_length the body is sent chunked, and no Content-Length header appears.
  EXPECT_TRUE(HasHeaderLine(garbage, "transfer-encoding: chunked"));
  EXPECT_FALSE(HasHeaderLine(garbage, "content-length:"));

  // Every request was recorded, the dropped ones included.
  EXPECT_EQ(sim_.Requests().size(), 6u);
}

TEST_F(SimSmokeTest, LargeBodyAndDripRulesShapeTheAnswer) {
  // Rules under test: a 3 MB sized body, a 100 KB chunked body with status 500, a slow drip of a
  // given body, and one drip too slow to ever finish.
  ASSERT_TRUE(StartWith(R"({"faults": {
      "/large": {"large_body": 3000000},
      "/large-chunked": {"large_body": 100000, "no_content_length": true, "status": 500},
      "/drip": {"drip_ms": 100, "body": "{\"code\":0}"},
      "/drip-forever": {"drip_ms": 10000}
    }})"));
  Answer large = Fetch({sim_.HttpUrl("/large")});
  EXPECT_EQ(large.status, 200);
  ASSERT_EQ(large.body.size(), 3000000u);
  EXPECT_TRUE(HasHeaderLine(large, "content-length: 3000000"));
  json parsed = json::parse(large.body, nullptr, false);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed["code"], 0);
  // The body is one JSON object whose message fills the rest: {"code":0,"message":""} takes 23
  // bytes, so the message is 3000000 − 23 characters.
  EXPECT_EQ(parsed["message"].get<std::string>().size(), 3000000u - 23);

  // The chunked large body goes over TLS, and the rule's status replaces the usual 200.
  Answer chunked = Fetch({sim_.HttpsUrl("/large-chunked"), "GET", "", {}, sim_.ca_path()});
  EXPECT_EQ(chunked.status, 500);
  EXPECT_EQ(chunked.body.size(), 100000u);
  EXPECT_TRUE(HasHeaderLine(chunked, "transfer-encoding: chunked"));

  // Ten bytes, one every 100 ms: the whole answer, announced up front, after at least 0.9 s.
  Answer drip = Fetch({sim_.HttpUrl("/drip")});
  EXPECT_EQ(drip.code, CURLE_OK);
  EXPECT_EQ(drip.body, R"({"code":0})");
  EXPECT_TRUE(HasHeaderLine(drip, "content-length: 10"));
  EXPECT_GE(drip.seconds, 0.9);

  // A client that gives up mid-drip, and SIGTERM while another one waits.
  EXPECT_EQ(Fetch({sim_.HttpUrl("/drip-forever"), "GET", "", {}, "", 500}).code,
            CURLE_OPERATION_TIMEDOUT);
  // A 60 s client keeps the endless drip open; the 300 ms sleep lets its request reach the server
  // before Stop, which must still return within 5 seconds. The join comes after Stop because the
  // fetch only ends once the server is gone.
  std::thread held([&] { Fetch({sim_.HttpUrl("/drip-forever"), "GET", "", {}, "", 60000}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sim_.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  held.join();
}

TEST_F(SimSmokeTest, HangHoldsUntilTheClientGivesUpAndSigtermStillStopsPromptly) {
  ASSERT_TRUE(StartWith(R"({"faults": {"/hang": {"hang": true}}})"));
  Answer given_up = Fetch({sim_.HttpUrl("/hang"), "GET", "", {}, "", 300});
  EXPECT_EQ(given_up.code, CURLE_OPERATION_TIMEDOUT);
  // After a client abandons a hanging request, the server still answers the next one.
  EXPECT_EQ(Fetch({sim_.HttpUrl("/echo"), "GET", "", {}, "", 2000}).status, 200);

  // A client that waits far longer than the test: SIGTERM must not wait for it.
  std::atomic<int> held_result{-1};
  // The result is atomic because the waiting thread writes it while this thread later reads it.
  std::thread held([&] {
    held_result = Fetch({sim_.HttpsUrl("/hang"), "GET", "", {}, sim_.ca_path(), 60000}).code;
  });
  // Polls the recorded requests for the https /hang, up to 500 × 10 ms = 5 s, so Stop is sent only
  // while the server actually holds that request.
  auto recorded = [&] {
    for (const auto& request : sim_.Requests()) {
      if (request.scheme == "https" && request.path == "/hang") return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !recorded(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(recorded());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sim_.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  held.join();
  // The held client must end with an error once the server goes away, never a normal answer.
  EXPECT_NE(held_result.load(), CURLE_OK);
  EXPECT_FALSE(sim_.running());
}

TEST_F(SimSmokeTest, BadJsonIsRefusedAndRecordedAsViolation) {
  ASSERT_TRUE(StartWith(""));
  const std::vector<std::string> json_type = {"Content-Type: application/json"};
  const std::vector<std::string> form_type = {"Content-Type: application/x-www-form-urlencoded"};
  struct Case {
    std::string path;
    std::string body;
    std::vector<std::string> headers;
    long status;
    std::string violation;
  };
  // An empty body counts as bad JSON for the rule endpoint but is accepted for the public key, and
  // a form body on /echo is not parsed as JSON.
  const Case cases[] = {
      {"/api/mobile/v2/Cryptographic/rule", R"({"customerId":10086,)", json_type, 400, "bad json"},
      {"/api/mobile/v2/Cryptographic/rule", "", json_type, 400, "bad json"},
      {"/s/mobile/pubkey/obtain", "{nope}", json_type, 400, "bad json"},
      {"/s/mobile/pubkey/obtain", "", json_type, 200, ""},  // the client posts no body here
      {"/echo", R"({"a":1,})", json_type, 400, "bad json"},
      {"/echo", "a=1&b=2", form_type, 200, ""},
      {"/api/mobile/v2/Cryptographic/rule", R"({"customerId":"10086","clientType":"windows"})",
       json_type, 400, "customerId is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Answer answer = Post(sim_.HttpUrl(c.path), c.body, c.headers);
    EXPECT_EQ(answer.status, c.status);
    // Only bad-JSON cases have a fixed body to check; the others are checked through status and
    // violation.
    if (c.violation == "bad json") {
      EXPECT_EQ(answer.body, R"({"code":400,"message":"Bad JSON"})");
    }
  }
  auto requests = sim_.Requests();
  // There is one recorded request per case, in the same order, so request i is checked against
  // case i.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].violation, cases[i].violation) << cases[i].path << " " << cases[i].body;
  }
}

TEST_F(SimSmokeTest, RecordingKeepsHeadersInOrderAndTheBody) {
  ASSERT_TRUE(StartWith(""));
  const std::string body = R"({"customerId":10086,"lang":"en"})";
  ASSERT_EQ(Post(sim_.HttpsUrl("/echo?a=1&b=%2F"), body,
                 {"sn:SN-9", "type:windows", "customerId:10086", "X-FH-AUTH-HEADER:tok en",
                  "Content-Type: application/json"})
                .status,
            200);
  // The explicit length of 9 keeps the leading NUL byte, where the const char* constructor would
  // stop at it.
  std::string binary("\x00\xff\xfe PK\x03\x04", 9);
  ASSERT_EQ(Fetch({sim_.HttpUrl("/upload/b.bin"), "PUT", binary}).status, 200);
  std::string large = BlobBytes(100 * 1024);
  ASSERT_EQ(Fetch({sim_.HttpUrl("/upload/large.bin"), "PUT", large}).status, 200);

  auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& echo = requests[0];
  EXPECT_EQ(echo.method, "POST");
  EXPECT_EQ(echo.path, "/echo");
  EXPECT_EQ(echo.query, "a=1&b=%2F");
  EXPECT_EQ(echo.body, body);
  EXPECT_EQ(echo.body_size, body.size());
  // Headers that libcurl adds itself are dropped, leaving the test's own headers in the order they
  // were sent and with their case kept. "sn:SN-9" has no space after the colon, yet its value must
  // arrive as "SN-9".
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : echo.headers) {
    if (header.first != "Host" && header.first != "Accept" && header.first != "Content-Length") {
      ours.push_back(header);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"sn", "SN-9"},
      {"type", "windows"},
      {"customerId", "10086"},
      {"X-FH-AUTH-HEADER", "tok en"},
      {"Content-Type", "application/json"}};
  EXPECT_EQ(ours, expected);
  // The lookup uses a lowercase name and still finds "Content-Type", so header lookup ignores
  // case.
  EXPECT_EQ(echo.Header("content-type"), "application/json");

  EXPECT_EQ(requests[1].body, binary);
  EXPECT_EQ(requests[1].body_size, binary.size());
  EXPECT_EQ(requests[2].body, "");  // over 64 KiB: size only
  EXPECT_EQ(requests[2].body_size, large.size());
}

TEST_F(SimSmokeTest, BlobStreamsItsBytesWithOrWithoutLength) {
  ASSERT_TRUE(StartWith(""));
  const size_t size = 300 * 1000 + 7;
  Answer sized = Fetch({sim_.HttpUrl("/files/blob?size=" + std::to_string(size))});
  EXPECT_EQ(sized.status, 200);
  // EXPECT_TRUE on a comparison keeps a failure from printing two 300 KB strings.
  EXPECT_TRUE(sized.body == BlobBytes(size));
  // The trailing CRLF stops a longer length with the same leading digits from matching.
  EXPECT_TRUE(HasHeaderLine(sized, "content-length: " + std::to_string(size) + "\r\n"));

  Answer unsized = Fetch({sim_.HttpsUrl("/files/blob?size=" + std::to_string(size) + "&nolength=1"),
                          "GET",
                          "",
                          {},
                          sim_.ca_path()});
  EXPECT_EQ(unsized.status, 200);
  EXPECT_TRUE(unsized.body == BlobBytes(size));
  EXPECT_TRUE(HasHeaderLine(unsized, "transfer-encoding: chunked"));
  EXPECT_FALSE(HasHeaderLine(unsized, "content-length:"));

  // The status query changes only the status code; the blob bytes are still sent.
  Answer failed = Fetch({sim_.HttpUrl("/files/blob?size=5&status=404")});
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(failed.body, BlobBytes(5));
  EXPECT_EQ(Fetch({sim_.HttpUrl("/files/blob?size=0")}).body, "");
  // A negative size and a missing size are both refused with 400.
  EXPECT_EQ(Fetch({sim_.HttpUrl("/files/blob?size=-1")}).status, 400);
  EXPECT_EQ(Fetch({sim_.HttpUrl("/files/blob")}).status, 400);
}

TEST_F(SimSmokeTest, UploadStoresTheBytesAndServesThemBack) {
  ASSERT_TRUE(StartWith(""));
  std::string content = BlobBytes(200 * 1024);
  // A NUL inside the content checks that storing and serving keep binary bytes whole.
  content[3] = '\0';
  Answer stored = Fetch({sim_.HttpUrl("/upload/windows_diagnosis.zip"),
                         "PUT",
                         content,
                         {"Content-Type: application/zip"}});
  EXPECT_EQ(stored.status, 200);
  // The upload answer reports the number of bytes stored.
  EXPECT_EQ(stored.body, R"({"code":0,"size":)" + std::to_string(content.size()) + "}");
  // The file must exist under files_dir with exactly the uploaded bytes.
  EXPECT_TRUE(ReadFileBytes(sim_.files_dir() + "/windows_diagnosis.zip") == content);
  EXPECT_TRUE(Fetch({sim_.HttpUrl("/files/windows_diagnosis.zip")}).body == content);
  EXPECT_EQ(Fetch({sim_.HttpUrl("/files/missing.zip")}).status, 404);

  // Only a plain name is accepted: nothing may land outside the files folder.
  for (const std::string name : {"..%2Fescape.zip", "%2E%2E", "a%2Fb.zip"}) {
    SCOPED_TRACE(name);
    // Each name decodes to ".." or contains an encoded slash, and each is refused with 400.
    EXPECT_EQ(Fetch({sim_.HttpUrl("/upload/" + name), "PUT", "x"}).status, 400);
  }
  // Nothing may have been written into the parent of the files folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sim_.files_dir()).parent_path() /
                                       "escape.zip"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sim_.files_dir())) {
    names.push_back(entry.path().filename().string());
  }
  // Only the one good upload is left in the folder.
  EXPECT_EQ(names, std::vector<std::string>{"windows_diagnosis.zip"});
}

TEST_F(SimSmokeTest, PublicKeyEncryptsForTheSimulatorWithBothPaddings) {
  // The scenario's rsaType list is repeated back in the key answer.
  ASSERT_TRUE(StartWith(R"({"rsaType": [0]})"));
  Answer answer =
      Post(sim_.HttpsUrl("/s/mobile/pubkey/obtain"), "", {"Content-Type: application/json"});
  ASSERT_EQ(answer.status, 200);
  json key_answer = json::parse(answer.body);
  EXPECT_EQ(key_answer["code"], 0);
  EXPECT_EQ(key_answer["rsaType"], json::array({0}));
  const std::string key_text = key_answer["key"].get<std::string>();

  // Encrypt as the client does: the value, "\n", milliseconds; sent as "<key>:<cipher>".
  std::string der(key_text.size(), '\0');
  // Base64-decodes the key text into DER; a buffer as long as the text is enough because decoding
  // turns every 4 characters into at most 3 bytes.
  int der_size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                 reinterpret_cast<const unsigned char*>(key_text.data()),
                                 static_cast<int>(key_text.size()));
  ASSERT_GT(der_size, 0);
  const auto* der_bytes = reinterpret_cast<const unsigned char*>(der.data());
  // The key is parsed as a DER public key structure, and it must be a 2048-bit key.
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &der_bytes, der_size);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  // Type 1 selects OAEP with SHA-256 and any other type PKCS#1 v1.5. The first encrypt call, with
  // no output buffer, only reports the size needed, and the second writes the cipher.
  auto encrypt = [&](int rsa_type, const std::string& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    if (rsa_type == 1) {
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
    } else {
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    }
    size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    EVP_PKEY_encrypt(ctx, nullptr, &size, in, plain.size());
    std::string cipher(size, '\0');
    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &size, in, plain.size());
    EVP_PKEY_CTX_free(ctx);
    // Base64 needs 4 characters for every 3 bytes, plus one for the terminating NUL: a 256-byte
    // cipher from a 2048-bit key gives 4 × 86 + 1 = 345, and the resize then drops the NUL.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(cipher.data()),
                                 static_cast<int>(size));
    text.resize(length);
    return key_text + ":" + text;
  };
  for (int rsa_type : {0, 1}) {
    SCOPED_TRACE(rsa_type);
    // The value holds a quote and a slash to check how they are escaped in the JSON reply.
    std::string credential = encrypt(rsa_type, "al\"ice/\n1700000000123");
    Answer good = Post(sim_.HttpUrl("/sim/decrypt"),
                       json{{"credential", credential}, {"rsaType", rsa_type}}.dump());
    EXPECT_EQ(good.status, 200);
    // The simulator splits the text at the newline into the value and the milliseconds.
    EXPECT_EQ(good.body, R"({"code":0,"value":"al\"ice/","millis":1700000000123})");
    // The wrong padding, or a key text that is not the simulator's, is refused.
    EXPECT_EQ(Post(sim_.HttpUrl("/sim/decrypt"),
                   json{{"credential", credential}, {"rsaType", 1 - rsa_type}}.dump())
                  .status,
              400);
    // Putting "x" in front changes the key part of the credential, which must then be refused.
    EXPECT_EQ(Post(sim_.HttpUrl("/sim/decrypt"),
                   json{{"credential", "x" + credential}, {"rsaType", rsa_type}}.dump())
                  .status,
              400);
  }
  // The key is freed only after every encryption, since the lambda borrows it.
  EVP_PKEY_free(key);
}

TEST_F(SimSmokeTest, PasswordRulesFollowTheTenantAndLanguage) {
  ASSERT_TRUE(StartWith(""));
  auto rules = [&](const std::string& body) {
    return Post(sim_.HttpUrl("/api/mobile/v2/Cryptographic/rule"), body,
                {"Content-Type: application/json"});
  };
  Answer english = rules(R"({"customerId":10086,"clientType":"windows","lang":"en"})");
  ASSERT_EQ(english.status, 200);
  // Slashes arrive escaped, as many servers write them.
  EXPECT_NE(english.body.find(R"("pwdRegularStr":"^[^\/\\\\]*$")"), std::string::npos);
  // No unescaped "[^/" appears in the raw text, so every slash in it was escaped.
  EXPECT_EQ(english.body.find("[^/"), std::string::npos);
  json parsed = json::parse(english.body);
  EXPECT_EQ(parsed["code"], 0);
  EXPECT_EQ(parsed["confirmPwdSame"], "The two passwords do not match");
  ASSERT_EQ(parsed["firstPwdRule"].size(), 3u);
  EXPECT_EQ(parsed["firstPwdRule"][0]["pwdRegularStr"], "^.{8,}$");
  EXPECT_EQ(parsed["firstPwdRule"][0]["clientName"], "At least 8 characters");
  // Once parsed, the regex is ^[^/\\]*$, which allows neither a slash nor a backslash anywhere in
  // the password.
  EXPECT_EQ(parsed["firstPwdRule"][2]["pwdRegularStr"], "^[^/\\\\]*$");

  json chinese =
      json::parse(rules(R"({"customerId":10086,"clientType":"windows","lang":"zh"})").body);
  EXPECT_EQ(chinese["firstPwdRule"][0]["clientName"], "至少8个字符");

  // Tenant 20001 has its own rules, which are used even for lang zh.
  json own = json::parse(rules(R"({"customerId":20001,"clientType":"windows","lang":"zh"})").body);
  EXPECT_EQ(own["confirmPwdSame"], "Passwords differ");
  ASSERT_EQ(own["firstPwdRule"].size(), 1u);
  EXPECT_EQ(own["firstPwdRule"][0]["pwdRegularStr"], "^.{12,64}$");

  Answer unknown = rules(R"({"customerId":99,"clientType":"windows","lang":"en"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"code":1007,"message":"Customer not found"})");
  // An unsupported clientType and lang are still answered, but the request is recorded with both
  // violations joined by "; ".
  EXPECT_EQ(rules(R"({"customerId":10086,"clientType":"linux","lang":"fr"})").status, 200);
  EXPECT_EQ(sim_.Requests().back().violation, "clientType is not windows; lang is not en or zh");
}

}  // namespace
}  // namespace veltrano
