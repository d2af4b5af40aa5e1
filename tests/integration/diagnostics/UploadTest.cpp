// The upload of a collected archive against zorvik-sim: every outcome of the three requests,
// the setting "DiagnosisResult", the token flags and the result message; retry-only and crash
// runs; the runs the engine's hooks start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "DiagnosisFixture.h"
#include "TempDir.h"
#include "engine/DiagnosticUpload.h"

namespace veltrano {
namespace {

using testing::PathExists;

using nlohmann::json;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Builds one entry of the scenario's "faults" map: an HTTP status, and the response body
// serialised to a JSON string.
json Fault(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }

// A 401 token rejection whose invalidReasonCode carries the reason under test; reasons 1, 3 and 5
// each map to their own result, and any other reason gives 1.
json Rejected(int reason) {
  return Fault(401, {{"code", 401}, {"message", "Token rejected"}, {"invalidReasonCode", reason}});
}

class UploadTest : public testing::DiagnosisFixture {
 protected:
  // Parses the JSON body of every request the simulator received on path, in arrival order.
  std::vector<json> Bodies(const char* path) const {
    std::vector<json> out;
    for (const auto& request : sim_.RequestsTo(path)) out.push_back(json::parse(request.body));
    return out;
  }
  // Counts PUT requests, which tells the tests whether the archive itself went to the upload
  // address.
  size_t Puts() const {
    size_t n = 0;
    for (const auto& request : sim_.Requests()) n += request.method == "PUT";
    return n;
  }
};

TEST_F(UploadTest, EveryOutcome) {
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    bool accepted;
    bool succeeded;
    uint64_t result;     // the result message's wParam
    const char* reason;  // "/log/result" reason; null: no result report
    int error_code;
  };
  // accepted means the "/log/url" request succeeded; a null reason means the run stopped there,
  // with no result report and no PUT.
  const Case cases[] = {
      {"success", nullptr, true, true, 17, "", 200},
      {"token rejected, reason 1", [](json& s) { s["faults"][testing::kLogUrlPath] = Rejected(1); },
       false, false, 39321, nullptr, 0},
      {"token rejected, reason 3", [](json& s) { s["faults"][testing::kLogUrlPath] = Rejected(3); },
       false, false, 39320, nullptr, 0},
      {"token rejected, reason 5", [](json& s) { s["faults"][testing::kLogUrlPath] = Rejected(5); },
       false, false, 39319, nullptr, 0},
      {"token rejected, another reason",
       [](json& s) { s["faults"][testing::kLogUrlPath] = Rejected(2); }, false, false, 1, nullptr,
       0},
      {"upload request refused",
       [](json& s) {
         s["faults"][testing::kLogUrlPath] = Fault(500, {{"code", 500}});
       },
       false, false, 1, nullptr, 0},
      {"server upgrade under way",
       [](json& s) {
         s["faults"][testing::kLogUrlPath] = Fault(502, {{"code", 502}});
         // The same kind of refusal, now 502 while the scenario carries an upgrade notice in state
         // "run" whose currentTime lies between startTime and endTime, gives result 4096 instead
         // of 1.
         s["notice"] = {{"id", "n-1"},       {"type", "upgrade"},     {"state", "run"},
                        {"startTime", 1000}, {"endTime", 4000000000}, {"currentTime", 2000}};
       },
       false, false, 4096, nullptr, 0},
      {"upload address refuses connections",
       [](json& s) {
         // The upload address is handed out but cannot be reached; the result report carries the
         // connection failure text with errorCode 10001.
         s["logUpload"] = {{"uploadHost", "refused"}};
       },
       true, false, 17, "Can not connect server", 10001},
      {"upload host name not resolved",
       [](json& s) {
         s["logUpload"] = {{"uploadHost", "unresolvable"}};
       },
       true, false, 17, "The server name could not be resolved", 10001},
      {"upload refused with a status",
       [](json& s) {
         // The PUT itself is answered with 507; the reason quotes that status and the response
         // body.
         s["logUpload"] = {{"putStatus", 507}};
       },
       true, false, 17,
       "error code 0, status code 507, content: {\"code\":507,\"message\":\"Upload refused\"}",
       10001},
      {"result report refused",
       [](json& s) {
         // The archive is stored and reported with errorCode 200, yet a refused result report
         // still makes the run count as failed, so "DiagnosisResult" becomes 1.
         s["faults"][testing::kLogResultPath] = Fault(500, {{"code", 500}});
       },
       true, false, 17, "", 200},
      {"result report meets a rejected token",
       [](json& s) { s["faults"][testing::kLogResultPath] = Rejected(1); }, true, false, 39321, "",
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarting the simulator for every case resets its request log and numbering, which is why
    // each case can expect "log-1", "req-1" and uploaded file 1.
    sim_.Stop();
    StartSim(c.edit);
    // Seeds the opposite of the expected value, so the check below proves the run wrote the
    // setting: the success case seeds 1 and expects 0.
    SetSettingInt("DiagnosisResult", c.succeeded ? 1 : 0);
    testing::RecordingSink sink;
    const DiagnosisOutcome outcome = RunFromSettingsPage(true, &sink);
    EXPECT_EQ(outcome.upload.accepted, c.accepted);
    EXPECT_EQ(outcome.upload.succeeded, c.succeeded);
    EXPECT_EQ(GetSettingInt("DiagnosisResult", 9), c.succeeded ? 0u : 1u);
    // Each run posts exactly one result message, to the sink it was given.
    EXPECT_EQ(Results(sink), std::vector<uint64_t>{c.result});
    const std::vector<json> results = Bodies(testing::kLogResultPath);
    if (!c.reason) {
      EXPECT_TRUE(results.empty());
      EXPECT_EQ(Puts(), 0u);
      continue;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["reason"], c.reason);
    EXPECT_EQ(results[0]["errorCode"], c.error_code);
    // uploaded is true exactly when errorCode is 200, and only then does the simulator keep the
    // archive.
    EXPECT_EQ(results[0]["uploaded"], c.error_code == 200);
    EXPECT_EQ(results[0]["logId"], "log-1");
    EXPECT_EQ(results[0]["requestId"], "req-1");
    EXPECT_EQ(PathExists(UploadedArchive(1)), c.error_code == 200);
    for (const auto& request : sim_.Requests()) EXPECT_EQ(request.violation, "") << request.path;
  }
}

// The orchestrator is reached over https: an upload address in plain http is not used, and the
// attempt counts (and is reported) as a failed upload.
TEST_F(UploadTest, APlainHttpUploadAddressIsRefusedUnderHttps) {
  // The "plain" upload host makes the simulator hand out an http address for the archive.
  StartSim([](json& s) { s["logUpload"] = {{"uploadHost", "plain"}}; });
  SetSettingInt("DiagnosisResult", 0);
  testing::RecordingSink sink;
  const DiagnosisOutcome outcome = RunFromSettingsPage(true, &sink);
  EXPECT_TRUE(outcome.upload.accepted);
  EXPECT_FALSE(outcome.upload.succeeded);
  // The run fails with put_error 12006 before any PUT is sent, yet the result report still goes
  // out with errorCode 10001.
  EXPECT_EQ(outcome.upload.put_error, 12006u);
  EXPECT_EQ(Puts(), 0u) << "nothing went out in the clear";
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 9), 1u);
  const std::vector<json> results = Bodies(testing::kLogResultPath);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["errorCode"], 10001);
  EXPECT_EQ(results[0]["uploaded"], false);
  EXPECT_NE(world_.LogText().find("Upload refused: the upload address is not https"),
            std::string::npos);
}

// Calls the upload directly, without a diagnosis run, naming an archive that does not exist in the
// scratch folder.
TEST_F(UploadTest, AMissingArchiveIsReportedAsSuch) {
  StartSim();
  SetSettingInt("CpeId", 7);
  UploadInput input;
  input.archive_name = "windows_gone.zip";
  input.bundle_directory = scratch_.path();
  const UploadOutcome outcome = UploadDiagnosticArchive(input);
  EXPECT_TRUE(outcome.accepted);
  EXPECT_FALSE(outcome.succeeded);
  // A missing file gives put_error 2, announces fileSize 0 on "/log/url" and sends no PUT.
  EXPECT_EQ(outcome.put_error, 2u);
  const std::vector<json> urls = Bodies(testing::kLogUrlPath);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0]["fileSize"], 0);
  EXPECT_EQ(urls[0]["cpeId"], 7);
  const std::vector<json> results = Bodies(testing::kLogResultPath);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["reason"], "Could not find diagnostic file");
  EXPECT_EQ(Puts(), 0u);
  // The log has the answer, but not the upload address it holds.
  const std::string log = world_.LogText();
  EXPECT_NE(log.find("\"requestId\":\"req-1\""), std::string::npos);
  EXPECT_EQ(log.find("/logfiles/"), std::string::npos);
}

// An empty AuthToken still lets the archive be written, but no request reaches the simulator; the
// getter's default of 0 shows that the run itself stored 1.
TEST_F(UploadTest, WithoutASessionNothingIsSent) {
  StartSim();
  SetSettingString("AuthToken", "");
  const DiagnosisOutcome outcome = RunFromSettingsPage();
  EXPECT_TRUE(outcome.archive_written);
  EXPECT_FALSE(outcome.upload.succeeded);
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 0), 1u);
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(Results(), std::vector<uint64_t>{1});
}

// A retry-only run depends on "DiagnosisResult": at 0 it makes no bundle folder and sends nothing;
// at 1 it uploads as type 0 and resets the setting to 0.
TEST_F(UploadTest, ARetryRunGoesOnlyWhileTheLastUploadFailed) {
  StartSim();
  DiagnosisRequest retry;
  retry.retry_only = true;
  SetSettingInt("DiagnosisResult", 0);
  DiagnosisOutcome outcome = RunDiagnosis(retry);
  EXPECT_FALSE(outcome.ran);
  EXPECT_TRUE(outcome.bundle.directory.empty());
  EXPECT_TRUE(sim_.Requests().empty());

  SetSettingInt("DiagnosisResult", 1);
  outcome = RunDiagnosis(retry);
  EXPECT_TRUE(outcome.ran);
  EXPECT_TRUE(outcome.upload.succeeded);
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 9), 0u);
  EXPECT_EQ(Bodies(testing::kLogUrlPath).at(0)["type"], 0);
}

// "CrashFileName" holds the names of reported dumps, each preceded by a comma; a crash run with no
// unreported dump is skipped.
TEST_F(UploadTest, CrashReportsGoOnceForEachDump) {
  StartSim();
  DiagnosisRequest crash;
  crash.crash = true;
  EXPECT_EQ(RunDiagnosis(crash).skipped, "no new crash dump");

  const std::string folder = world_.data_directory() + "/crashDumps";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteFileBytes(folder + "/ZORVIK_1.dmp", "ui dump");
  // The stored name must match exactly, so ",ZORVIK_10.dmp" does not mark ZORVIK_1.dmp as
  // reported; after the upload the list is exactly ",ZORVIK_1.dmp".
  SetSettingPlainString("CrashFileName", ",ZORVIK_10.dmp");  // a longer name is another dump
  SetConnection(ConnectionStep::Connected, ConnectionMode::Native);
  DiagnosisOutcome outcome = RunDiagnosis(crash);
  ASSERT_TRUE(outcome.upload.succeeded) << outcome.upload.failure;
  EXPECT_EQ(outcome.crash_kind, CrashKind::kUiOrHelper);
  EXPECT_EQ(Bodies(testing::kLogUrlPath).back()["crashType"], "UI_Crash");
  const std::vector<std::string> names = EntryNames(UploadedArchive(1));
  EXPECT_NE(std::find(names.begin(), names.end(), "diagnosis/ZORVIK_1.dmp"), names.end());
  // A crash report does not look at the connection, even connected in mode 0.
  EXPECT_EQ(std::find(names.begin(), names.end(), "diagnosis/connection.log"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "diagnosis/dispatchStart.log"), names.end());
  EXPECT_EQ(GetSettingPlainString("CrashFileName"), ",ZORVIK_1.dmp");
  EXPECT_EQ(RunDiagnosis(crash).skipped, "no new crash dump");

  // A datapath dump; its upload fails, so it is not marked reported and goes again.
  WriteFileBytes(install_ + "/zeririvuvav_2.dmp", "datapath dump");
  sim_.Stop();
  // A PUT status of 500 makes the upload fail, so the list stays unchanged and the same dump is
  // picked up by the next run.
  StartSim([](json& s) { s["logUpload"] = {{"putStatus", 500}}; });
  outcome = RunDiagnosis(crash);
  EXPECT_EQ(outcome.crash_kind, CrashKind::kDatapath);
  EXPECT_FALSE(outcome.upload.succeeded);
  EXPECT_EQ(Bodies(testing::kLogUrlPath).back()["crashType"], "DP_Crash");
  EXPECT_EQ(GetSettingPlainString("CrashFileName"), ",ZORVIK_1.dmp");
  sim_.Stop();
  StartSim();
  outcome = RunDiagnosis(crash);
  EXPECT_TRUE(outcome.upload.succeeded);
  // The newly reported name is placed before the earlier one.
  EXPECT_EQ(GetSettingPlainString("CrashFileName"), ",zeririvuvav_2.dmp,ZORVIK_1.dmp");
  EXPECT_EQ(RunDiagnosis(crash).skipped, "no new crash dump");
}

TEST_F(UploadTest, TheEnginesHooksStartRunsAndAnOrchestratorsBundleIsNotKept) {
  StartSim();
  SetConnection(ConnectionStep::Connected, ConnectionMode::Native);
  // Replaces the engine's upload starter with the diagnosis one; the saved starter is put back at
  // the end of the test.
  const DiagnosticUploadStarter saved = SetDiagnosticUploadStarter(nullptr);
  InstallDiagnosisStarter();
  // The heartbeat's "orch-logfile": the main window goes along.
  StartDiagnosticUpload(DiagnosticUploadKind::kOrchestratorRequested, &sink_);
  ASSERT_TRUE(WaitForDiagnosisRuns(std::chrono::seconds(60), false));
  std::vector<json> urls = Bodies(testing::kLogUrlPath);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0]["type"], 1);
  std::vector<std::string> names = EntryNames(UploadedArchive(1));
  EXPECT_NE(std::find(names.begin(), names.end(), "diagnosis/dispatchStart.log"), names.end());
  // rfind with position 0 returns 0 only when the name starts with "diagnosis_".
  for (const auto& entry : std::filesystem::directory_iterator(world_.data_directory()))
    EXPECT_NE(entry.path().filename().string().rfind("diagnosis_", 0), 0u) << entry.path();
  EXPECT_TRUE(Results().empty());  // engine runs post no result

  // After "/connect" with a failed upload behind: a retry, without the connection.
  SetSettingInt("DiagnosisResult", 1);
  // With a failed upload recorded, the last-diagnosis hook runs a retry of type 0 without
  // connection.log, even though the connection is native and connected.
  StartDiagnosticUpload(DiagnosticUploadKind::kLastDiagnosis, nullptr);
  ASSERT_TRUE(WaitForDiagnosisRuns(std::chrono::seconds(60), false));
  urls = Bodies(testing::kLogUrlPath);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[1]["type"], 0);
  names = EntryNames(UploadedArchive(2));
  EXPECT_EQ(std::find(names.begin(), names.end(), "diagnosis/connection.log"), names.end());
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 9), 0u);
  SetDiagnosticUploadStarter(saved);
}

TEST_F(UploadTest, TwoQuickStartsRunOneAfterTheOther) {
  StartSim();
  // The second start comes before the first run ends; both must finish one after the other, each
  // posting 17 and storing its own uploaded archive.
  StartDiagnosisFromSettingsPage(&sink_);
  StartDiagnosisFromSettingsPage(&sink_);
  ASSERT_TRUE(WaitForDiagnosisRuns(std::chrono::seconds(60), false));
  EXPECT_EQ(Results(), (std::vector<uint64_t>{17, 17}));
  EXPECT_EQ(Bodies(testing::kLogResultPath).size(), 2u);
  EXPECT_TRUE(PathExists(UploadedArchive(1)));
  EXPECT_TRUE(PathExists(UploadedArchive(2)));
}

}  // namespace
}  // namespace veltrano
