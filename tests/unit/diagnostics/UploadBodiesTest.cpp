// The JSON bodies of the diagnostic upload and the small rules around it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/DiagnosisUpload.h"
#include "diagnostics/DiagnosisWorker.h"

namespace veltrano {
namespace {

using nlohmann::json;

// UploadRequestBody writes compact JSON in a fixed key order. cpeId appears only for a
// non-negative id, so 0 is written and -1 is left out. type is 1 when the orchestrator asked and 0
// otherwise. crashType is added only when crash is true: DP_Crash for kDatapath and UI_Crash for
// kUiOrHelper.
TEST(UploadBodiesTest, RequestBodyShapes) {
  struct Case {
    const char* what;
    int32_t cpe_id;
    bool orchestrator;
    bool crash;
    CrashKind kind;
    const char* expected;
  };
  const Case cases[] = {
      {"no CPE", -1, false, false, CrashKind::kNone,
       R"({"customerId":"10086","sn":"SN-1","fileName":"a.zip","fileSize":123,"type":0})"},
      {"CPE as a number, asked by the orchestrator", 7, true, false, CrashKind::kNone,
       R"({"customerId":"10086","cpeId":7,"sn":"SN-1","fileName":"a.zip","fileSize":123,"type":1})"},
      {"datapath crash last", -1, false, true, CrashKind::kDatapath,
       R"({"customerId":"10086","sn":"SN-1","fileName":"a.zip","fileSize":123,"type":0,"crashType":"DP_Crash"})"},
      {"program crash", 0, false, true, CrashKind::kUiOrHelper,
       R"({"customerId":"10086","cpeId":0,"sn":"SN-1","fileName":"a.zip","fileSize":123,"type":0,"crashType":"UI_Crash"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        UploadRequestBody("10086", c.cpe_id, "SN-1", "a.zip", 123, c.orchestrator, c.crash, c.kind),
        c.expected)
        << c.what;
  }
}

TEST(UploadBodiesTest, InsertedValuesCannotChangeTheBodysShape) {
  // The value tries to close its string and add a second "type":1 key. A body that still parses to
  // five keys with type 0 shows that every inserted value is escaped.
  const std::string sneaky = "x\",\"type\":1,\"y\":\"\\";
  const json body =
      json::parse(UploadRequestBody(sneaky, -1, sneaky, sneaky, 5, false, false, CrashKind::kNone));
  EXPECT_EQ(body["customerId"], sneaky);
  EXPECT_EQ(body["sn"], sneaky);
  EXPECT_EQ(body["fileName"], sneaky);
  EXPECT_EQ(body["type"], 0);
  EXPECT_EQ(body.size(), 5u);

  // The reason joins the error code, the status code and the server's content. Here the content's
  // trailing newline is dropped and its quotes are kept as text.
  const json result = json::parse(UploadResultBody(sneaky, sneaky, 0, 500, "<\"oops\">\n", 9));
  EXPECT_EQ(result["logId"], sneaky);
  EXPECT_EQ(result["requestId"], sneaky);
  // Control characters are dropped, quotes escaped.
  EXPECT_EQ(result["reason"], "error code 0, status code 500, content: <\"oops\">");
}

TEST(UploadBodiesTest, ResultBodyPerOutcome) {
  // The success body is compared as exact text, including the space after errorCode's comma.
  // errorCode carries the HTTP status 200, reason is empty and uploaded is true.
  EXPECT_EQ(
      UploadResultBody("L", "R", 0, 200, "", 1700000000),
      R"({"logId":"L","errorCode":200, "reason":"","requestId":"R","uploaded":true,"uploadedTime":1700000000})");
  struct Case {
    uint32_t error;
    uint32_t status;
    int error_code;
    const char* reason;
  };
  // Known transfer errors map to fixed English reasons with errorCode 10001. Any other failure
  // falls back to the "error code, status code, content" form. A transfer error alongside a 200
  // status gives errorCode 28 instead of 10001.
  const Case cases[] = {
      {12029, 0, 10001, "Can not connect server"},
      {32, 0, 10001, "The operation is too frequent, please try again later"},
      {12007, 0, 10001, "The server name could not be resolved"},
      {2, 0, 10001, "Could not find diagnostic file"},
      {0, 403, 10001, "error code 0, status code 403, content: denied"},
      // The server answered 200 and the transfer still failed.
      {12030, 200, 28, "error code 12030, status code 200, content: denied"},
  };
  for (const Case& c : cases) {
    const json body = json::parse(UploadResultBody("L", "R", c.error, c.status, "denied", 5));
    EXPECT_EQ(body["errorCode"], c.error_code) << c.error;
    EXPECT_EQ(body["reason"], c.reason) << c.error;
    EXPECT_EQ(body["uploaded"], false) << c.error;
    EXPECT_EQ(body["uploadedTime"], 5) << c.error;
  }
}

TEST(UploadBodiesTest, EndpointsAndHostRoute) {
  // LogEndpointBase cuts the URL at its last slash, so ".../v2/auth" becomes ".../v2". Text
  // without any slash gives an empty result.
  EXPECT_EQ(LogEndpointBase("https://orch.example/api/mobile/v2/auth"),
            "https://orch.example/api/mobile/v2");
  EXPECT_EQ(LogEndpointBase("no-slash"), "");

  EXPECT_TRUE(NeedsUploadHostRoute("169.254.10.1"));
  EXPECT_TRUE(NeedsUploadHostRoute("169.1.2.3"));
  EXPECT_FALSE(NeedsUploadHostRoute("16.9.1.1"));
  EXPECT_FALSE(NeedsUploadHostRoute("127.0.0.1"));
  EXPECT_FALSE(NeedsUploadHostRoute("169.example.com"));  // only an address gets a route
  EXPECT_FALSE(NeedsUploadHostRoute("169.254.1.1,10.0.0.1"));
}

// EngineDiagnosisRequest sets main_window only when an owner is passed. retry_only is set only for
// kLastDiagnosis and orchestrator_requested only for kOrchestratorRequested. crash, upload and
// report_window take the same values in every case.
TEST(UploadBodiesTest, EngineHooksBecomeRequests) {
  struct Case {
    DiagnosticUploadKind kind;
    bool owner;
    bool retry_only;
    bool orchestrator;
  };
  const Case cases[] = {
      {DiagnosticUploadKind::kOrchestratorRequested, true, false, true},
      {DiagnosticUploadKind::kOrchestratorRequested, false, false, true},
      {DiagnosticUploadKind::kLastDiagnosis, true, true, false},
      {DiagnosticUploadKind::kUnmarked, false, false, false},
  };
  // A non-null address serves only to make the owner non-null; the test itself never dereferences
  // it.
  MessageSink* some_window = reinterpret_cast<MessageSink*>(0x10);
  for (const Case& c : cases) {
    const DiagnosisRequest request =
        EngineDiagnosisRequest(c.kind, c.owner ? some_window : nullptr);
    EXPECT_EQ(request.main_window, c.owner);
    EXPECT_EQ(request.retry_only, c.retry_only);
    EXPECT_EQ(request.orchestrator_requested, c.orchestrator);
    EXPECT_EQ(request.report_window, nullptr);  // the engine's runs post no result
    EXPECT_FALSE(request.crash);
    EXPECT_TRUE(request.upload);
  }
}

}  // namespace
}  // namespace veltrano
