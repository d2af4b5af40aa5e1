// zorvik-sim's heartbeat, address callback and disconnect endpoints, driven with plain libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CurlBody.h"
#include "SimProcess.h"
#include "TempDir.h"

namespace veltrano {
namespace {

using testing::AppendToString;

using nlohmann::json;
using testing::SimOptions;
using testing::SimProcess;
using testing::TempDir;
using testing::WriteFileBytes;

// Drives zorvik-sim's mobile heartbeat, pop-ips callback, disconnect, connect and signout
// endpoints over HTTPS, or over a full plain-HTTP URL when one is given. Tests check the status,
// the exact body text and the lower-cased response headers. SetUp starts a fresh simulator from
// kScenario for each test; its three tenants cover per-token scripts, per-connect scripts and
// revoking a token on a kick-off, and its fault rules cover extra headers and a canned 503.
// Several tests match sim_.Requests() entry by entry, so their requests must go out in exactly the
// listed order.
constexpr char kHeartbeat[] = "/api/mobile/v2/heartbeat";
constexpr char kPopIps[] = "/api/mobile/v2/pop/ips";
constexpr char kDisconnect[] = "/api/mobile/v2/disconnect";
constexpr char kConnect[] = "/api/mobile/v2/connect";
// Compared as text, so key order and spacing must match exactly what the simulator sends.
constexpr char kInvalidToken[] =
    R"({"code":401,"message":"The token is invalid","invalidReasonCode":2})";
// The answer to a beat that has nothing scripted for its count.
constexpr char kNoActions[] = R"({"code":0,"actionDataList":[]})";

// acme scripts heartbeats per token, globex per connect, initech revokes on a kick-off.
constexpr char kScenario[] = R"({
  "tenants": [
    {"customer": "acme", "customerId": 10086, "orchDomain": "{orch}",
     "users": [{"name": "alice", "password": "Alice#2024", "signIn": {"token": "tok-alice"}},
               {"name": "bob", "password": "Bob#2024", "signIn": {"token": "tok-bob"}}]},
    {"customer": "globex", "customerId": 20010, "orchDomain": "{orch}",
     "users": [{"name": "carol", "password": "Carol#2024", "signIn": {"token": "tok-carol"}}]},
    {"customer": "initech", "customerId": 20020, "orchDomain": "{orch}",
     "users": [{"name": "dan", "password": "Dan#2024", "signIn": {"token": "tok-dan"}}]}
  ],
  "heartbeat": {
    "10086": {
      "script": [
        {"at": 1, "answer": {"subnetIpChange": true, "mobileDetectFailedEn": "Moved"}},
        {"at": 2, "actions": [{"action": 2, "callbackUrl": "{self}/api/mobile/v2/pop/ips?id=7"},
                              {"action": 3, "timestamp": 5}],
         "headers": {"orch-logfile": "1"}},
        {"at": 3, "status": 401,
         "body": {"code": 401, "message": "Token expired", "invalidReasonCode": 1}}
      ],
      "popIps": ["198.51.100.20", "198.51.100.21"]
    },
    "20010": {"perConnect": true,
              "script": [{"at": 2, "actions": [{"action": 4, "reason_en": "Reconnect"}]}]},
    "20020": {"revokeOnKickOff": true,
              "script": [{"at": 1, "actions": [{"action": 1, "reason_en": "Bye", "reason_zh": "再见"}]}]}
  },
  "disconnect": {
    "10086": {"actions": [{"action": 1, "reason_en": "Kicked"}], "headers": {"orch-logfile": "1"}},
    "20020": {"status": 401, "body": {"code": 401, "message": "No", "invalidReasonCode": 3}}
  },
  "faults": {
    "/echo": {"headers": {"orch-logfile": "1", "X-Extra": "a b"}, "times": 1},
    "/api/mobile/v2/stub": {"status": 503, "body": "down", "headers": {"Retry-After": "5"}}
  }
})";

struct HeartbeatAnswer {
  long status = 0;
  std::string body;
  // Includes the status line; lines keep their CRLF endings, so tests search for "\r\nname:
  // value\r\n".
  std::string headers;  // raw header block, names lower-cased
};

// The client's session headers for a token of a tenant.
std::vector<std::string> Session(const std::string& token, const std::string& customer_id) {
  // The headers a well-behaved client sends. HeartbeatRecordsWhatTheClientGotWrong picks entries
  // by index, so the order matters: token, type, sn, customerId, content type.
  return {"X-FH-AUTH-HEADER: " + token, "type: windows", "sn: SN-1", "customerId: " + customer_id,
          "Content-Type: application/json"};
}

std::string DisconnectBody(int type, const std::string& sn = "SN-1") {
  // Valid for types 1 to 4 when sn matches the sn header. customerId is fixed at acme's 10086, so
  // only alice's session accepts it without a violation.
  return R"({"customerId":10086,"sn":")" + sn + R"(","mobileActionLogType":)" +
         std::to_string(type) + R"(,"supportAction":true})";
}

class HeartbeatEndpointsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // A failed start aborts each test before its body runs.
  void SetUp() override { ASSERT_TRUE(StartWith(kScenario)); }

  bool StartWith(const std::string& text) {
    SimOptions options;
    options.scenario = dir_.File("scenario.json");
    WriteFileBytes(options.scenario, text);
    return sim_.Start(options);
  }

  // POST over HTTPS unless a full URL is given.
  HeartbeatAnswer Post(const std::string& path_or_url, const std::string& body,
              const std::vector<std::string>& headers) {
    std::string url = path_or_url.rfind("http", 0) == 0 ? path_or_url : sim_.HttpsUrl(path_or_url);
    HeartbeatAnswer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, sim_.ca_path().c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // Header lines arrive through the same append callback into a separate string.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Lower-cases values as well as names, so "X-Extra: a b" becomes "x-extra: a b" and
    // "Retry-After: 5" becomes "retry-after: 5".
    for (char& c : answer.headers) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return answer;
  }

  HeartbeatAnswer Beat(const std::string& token, const std::string& customer_id,
              const std::string& origin = "") {
    // Sends an empty body. A non-empty origin, such as sim_.HttpUrl(""), is put in front of the
    // path, sending the beat over plain HTTP.
    return Post(origin.empty() ? kHeartbeat : origin + kHeartbeat, "", Session(token, customer_id));
  }

  TempDir dir_;
  SimProcess sim_;
};

TEST_F(HeartbeatEndpointsTest, HeartbeatFollowsTheScriptCountedPerToken) {
  HeartbeatAnswer first = Beat("tok-alice", "10086");
  EXPECT_EQ(first.status, 200);
  // Beat 1 of acme's script adds its answer fields to the usual code and empty action list.
  EXPECT_EQ(
      first.body,
      R"({"code":0,"actionDataList":[],"mobileDetectFailedEn":"Moved","subnetIpChange":true})");

  HeartbeatAnswer second = Beat("tok-alice", "10086");
  EXPECT_EQ(second.status, 200);
  EXPECT_NE(second.headers.find("\r\norch-logfile: 1\r\n"), std::string::npos) << second.headers;
  json actions = json::parse(second.body)["actionDataList"];
  ASSERT_EQ(actions.size(), 2u) << second.body;
  EXPECT_EQ(actions[0],
            json({{"action", 2}, {"callbackUrl", sim_.HttpsUrl("/api/mobile/v2/pop/ips?id=7")}}));
  EXPECT_EQ(actions[1], json({{"action", 3}, {"timestamp", 5}}));
  // The client looks for this text verbatim in an action object.
  EXPECT_NE(second.body.find(R"("action":2)"), std::string::npos);

  // Beat 3 is the scripted 401 with its own body.
  HeartbeatAnswer third = Beat("tok-alice", "10086");
  EXPECT_EQ(third.status, 401);
  EXPECT_EQ(json::parse(third.body)["invalidReasonCode"], 1);

  // Beat 4 is past the script: the plain no-action answer, without the scripted header.
  HeartbeatAnswer fourth = Beat("tok-alice", "10086");
  EXPECT_EQ(fourth.status, 200);
  EXPECT_EQ(fourth.body, kNoActions);
  EXPECT_EQ(fourth.headers.find("orch-logfile"), std::string::npos);

  // Another token of the tenant starts at 1; "{self}" follows the scheme it came in on.
  EXPECT_NE(Beat("tok-bob", "10086", sim_.HttpUrl("")).body.find("subnetIpChange"),
            std::string::npos);
  HeartbeatAnswer bob_second = Beat("tok-bob", "10086", sim_.HttpUrl(""));
  EXPECT_EQ(json::parse(bob_second.body)["actionDataList"][0]["callbackUrl"],
            sim_.HttpUrl("/api/mobile/v2/pop/ips?id=7"));
}

TEST_F(HeartbeatEndpointsTest, PerConnectScriptsRestartAtEachConnect) {
  // Action 4 is what carol's script sends at beat 2.
  auto has_reconnect = [](const HeartbeatAnswer& a) {
    return a.body.find(R"("action":4)") != std::string::npos;
  };
  // Beats 1, 2 and 3 give no, yes, no. After the connect the count starts again, so the next two
  // beats give no, yes.
  EXPECT_FALSE(has_reconnect(Beat("tok-carol", "20010")));
  EXPECT_TRUE(has_reconnect(Beat("tok-carol", "20010")));
  EXPECT_FALSE(has_reconnect(Beat("tok-carol", "20010")));
  ASSERT_EQ(Post(kConnect, "{}", Session("tok-carol", "20010")).status, 200);
  EXPECT_FALSE(has_reconnect(Beat("tok-carol", "20010")));
  EXPECT_TRUE(has_reconnect(Beat("tok-carol", "20010")));

  // Without "perConnect" a connect does not restart the count: alice's next one is her second.
  Beat("tok-alice", "10086");
  ASSERT_EQ(Post(kConnect, "{}", Session("tok-alice", "10086")).status, 200);
  EXPECT_NE(Beat("tok-alice", "10086").body.find(R"("action":2)"), std::string::npos);
}

TEST_F(HeartbeatEndpointsTest, KickOffRevokesTheTokenWhenTheTenantAsks) {
  // Dan's first beat gets the scripted kick-off (action 1). Since his tenant sets revokeOnKickOff,
  // the token is dead afterwards for heartbeats and for connect.
  HeartbeatAnswer kicked = Beat("tok-dan", "20020");
  EXPECT_EQ(kicked.status, 200);
  EXPECT_EQ(kicked.body,
            R"({"code":0,"actionDataList":[{"action":1,"reason_en":"Bye","reason_zh":"再见"}]})");
  EXPECT_EQ(Beat("tok-dan", "20020").body, kInvalidToken);
  EXPECT_EQ(Post(kConnect, "{}", Session("tok-dan", "20020")).status, 401);

  // A disconnect answer with a kick-off ends the tunnel, not the session.
  HeartbeatAnswer bye = Post(kDisconnect, DisconnectBody(2), Session("tok-alice", "10086"));
  EXPECT_EQ(bye.body, R"({"code":0,"actionDataList":[{"action":1,"reason_en":"Kicked"}]})");
  // This is alice's first beat in this test, and it still gets 200 after the disconnect kick-off.
  EXPECT_EQ(Beat("tok-alice", "10086").status, 200);
}

TEST_F(HeartbeatEndpointsTest, EveryEndpointRefusesTokensThatAreNotLive) {
  // Signing bob out gives the third kind of dead token below, next to an empty one and one never
  // issued.
  ASSERT_EQ(
      Post("/api/mobile/v2/signout", R"({"mobileActionLogType":1})", Session("tok-bob", "10086"))
          .status,
      200);
  // The callback is tried both with and without its query.
  for (const char* path : {kHeartbeat, "/api/mobile/v2/pop/ips?id=7", kPopIps, kDisconnect}) {
    for (const char* token : {"", "tok-unknown", "tok-bob"}) {
      // Only disconnect gets a body here; the other endpoints get an empty one.
      HeartbeatAnswer answer = Post(path, path == std::string(kDisconnect) ? DisconnectBody(1) : "",
                           Session(token, "10086"));
      EXPECT_EQ(answer.status, 401) << path << " " << token;
      EXPECT_EQ(answer.body, kInvalidToken) << path << " " << token;
    }
  }
}

TEST_F(HeartbeatEndpointsTest, HeartbeatRecordsWhatTheClientGotWrong) {
  struct Case {
    std::string body;
    std::vector<std::string> headers;
    std::string violation;
  };
  // Carol's session is the baseline. The header cases below drop the content-type and change one
  // more header each.
  const std::vector<std::string> good = Session("tok-carol", "20010");
  const std::vector<Case> cases = {
      {"", good, ""},
      {R"({"intranetMode":true})", good, ""},
      {R"({"intranetMode":false})", good,
       R"(heartbeat body is neither empty nor {"intranetMode":true})"},
      {"", {good[0], "type: linux", good[2], good[3]}, "type is not windows"},
      {"", {good[0], good[1], good[3]}, "missing sn"},
      {"",
       {good[0], good[1], good[2], "customerId: 10086"},
       "customerId header differs from the session"},
  };
  // Each case is answered 200; what the client got wrong shows up only as the recorded violation
  // text.
  for (const Case& c : cases) EXPECT_EQ(Post(kHeartbeat, c.body, c.headers).status, 200);
  std::vector<testing::RecordedRequest> requests = sim_.Requests();
  // SetUp sends no requests, so each case is exactly one recorded entry.
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(requests[i].violation, cases[i].violation) << i;
}

TEST_F(HeartbeatEndpointsTest, CallbackHandsOutTheListAndTheAcknowledgementIsRecorded) {
  HeartbeatAnswer list =
      Post(sim_.HttpUrl("/api/mobile/v2/pop/ips?id=7"), "", Session("tok-alice", "10086"));
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"(["198.51.100.20","198.51.100.21"])");
  // Without a query the request is the acknowledgement, answered with a bare code 0.
  HeartbeatAnswer ack = Post(sim_.HttpUrl(kPopIps), "", Session("tok-alice", "10086"));
  EXPECT_EQ(ack.status, 200);
  EXPECT_EQ(ack.body, R"({"code":0})");
  // A tenant without a list hands out an empty one.
  EXPECT_EQ(Post("/api/mobile/v2/pop/ips?id=1", "", Session("tok-carol", "20010")).body, "[]");
  // A body on the callback is still answered 200 and only recorded as a violation (entry 3).
  EXPECT_EQ(Post("/api/mobile/v2/pop/ips?id=1", "x", Session("tok-carol", "20010")).status, 200);

  std::vector<testing::RecordedRequest> requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].query, "id=7");
  EXPECT_EQ(requests[1].path, kPopIps);
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[1].Header("X-FH-AUTH-HEADER"), "tok-alice");
  EXPECT_EQ(requests[1].violation, "");
  EXPECT_EQ(requests[3].violation, "callback with a body");
}

TEST_F(HeartbeatEndpointsTest, DisconnectChecksTheBodyAndAnswersAsTheTenantSays) {
  struct Case {
    std::string body;
    std::string violation;
  };
  // When a body breaks several rules, the violations are joined with "; " in the order the
  // simulator checks them.
  const std::vector<Case> cases = {
      {DisconnectBody(1), ""},
      {DisconnectBody(4), ""},
      {DisconnectBody(0), "mobileActionLogType is not 1-4"},
      {DisconnectBody(5), "mobileActionLogType is not 1-4"},
      {DisconnectBody(3, "SN-2"), "sn header differs from the body"},
      {R"({"customerId":"10086","sn":"SN-1","mobileActionLogType":3,"supportAction":true})",
       "customerId is not a number"},
      {R"({"customerId":20010,"sn":"SN-1","mobileActionLogType":3,"supportAction":true})",
       "customerId differs from the session"},
      {R"({"customerId":10086,"sn":"SN-1"})",
       "disconnect body lacks mobileActionLogType; disconnect body lacks supportAction"},
      {R"({"customerId":10086,"sn":"SN-1","mobileActionLogType":1,"supportAction":false})",
       "supportAction is not true"},
      {"[]", "disconnect body is not an object"},
  };
  for (const Case& c : cases) {
    HeartbeatAnswer answer = Post(kDisconnect, c.body, Session("tok-alice", "10086"));
    EXPECT_EQ(answer.status, 200) << c.body;
    // acme's disconnect section adds this header to every 200 answer, even when the body broke a
    // rule.
    EXPECT_NE(answer.headers.find("\r\norch-logfile: 1\r\n"), std::string::npos);
  }
  // Only a body that is not valid JSON is answered 400, and it is recorded as "bad json".
  EXPECT_EQ(Post(kDisconnect, "{", Session("tok-alice", "10086")).status, 400);
  std::vector<testing::RecordedRequest> requests = sim_.Requests();
  ASSERT_EQ(requests.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(requests[i].violation, cases[i].violation) << cases[i].body;
  EXPECT_EQ(requests.back().violation, "bad json");

  // Without a section: the plain answer; initech scripts a refusal.
  EXPECT_EQ(Post(kDisconnect,
                 R"({"customerId":20010,"sn":"SN-1","mobileActionLogType":1,"supportAction":true})",
                 Session("tok-carol", "20010"))
                .body,
            kNoActions);
  // initech's disconnect section scripts a 401 with reason code 3.
  HeartbeatAnswer refused =
      Post(kDisconnect,
           R"({"customerId":20020,"sn":"SN-1","mobileActionLogType":1,"supportAction":true})",
           Session("tok-dan", "20020"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body)["invalidReasonCode"], 3);
}

TEST_F(HeartbeatEndpointsTest, FaultRuleHeadersGoOnEveryAnswerTheRuleShapes) {
  // The rule only adds headers, so /echo gives its usual code 0 body.
  HeartbeatAnswer first = Post("/echo", "", {});
  EXPECT_EQ(first.body, R"({"code":0})");
  EXPECT_NE(first.headers.find("\r\norch-logfile: 1\r\n"), std::string::npos) << first.headers;
  EXPECT_NE(first.headers.find("\r\nx-extra: a b\r\n"), std::string::npos) << first.headers;
  // "times": 1 covers the headers too.
  EXPECT_EQ(Post("/echo", "", {}).headers.find("orch-logfile"), std::string::npos);

  // This rule sets a status, a body and a header, and has no "times" limit.
  HeartbeatAnswer stub = Post("/api/mobile/v2/stub", "", {});
  EXPECT_EQ(stub.status, 503);
  EXPECT_EQ(stub.body, "down");
  EXPECT_NE(stub.headers.find("\r\nretry-after: 5\r\n"), std::string::npos) << stub.headers;
}

TEST_F(HeartbeatEndpointsTest, HeaderRulesThatCannotBeSentAreRefusedAtStart) {
  // Each rule is one a response could not carry: a non-string value, an array instead of an
  // object, a name with a space, and a value that would break into a second header line.
  for (const char* rule :
       {R"({"headers": {"orch-logfile": 1}})", R"({"headers": ["a"]})",
        R"({"headers": {"bad name": "1"}})", R"({"headers": {"X": "a\r\nB: c"}})"}) {
    // A fresh process for each rule. Since no start succeeds, the simulator from SetUp keeps
    // running and nothing is left to stop.
    SimProcess other;
    WriteFileBytes(dir_.File("bad.json"), std::string(R"({"faults": {"/echo": )") + rule + "}}");
    SimOptions options;
    options.scenario = dir_.File("bad.json");
    EXPECT_FALSE(other.Start(options)) << rule;
  }
}

}  // namespace
}  // namespace veltrano
