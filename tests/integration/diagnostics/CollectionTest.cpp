// Diagnosis runs against the stand-ins, zorvik-dispatch and zorvik-sim: what goes into the
// archive in each situation, what is left on disk, and what the orchestrator receives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "DiagnosisFixture.h"
#include "TempDir.h"
#include "diagnostics/DatapathDiagnosis.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/TextEncoding.h"

namespace veltrano {
namespace {

using testing::PathExists;

using testing::ReadFileBytes;
using testing::WriteFileBytes;
using testing::ZipContents;

std::vector<std::string> Prefixed(std::vector<std::string> names) {
  for (std::string& name : names) name = "diagnosis/" + name;
  return names;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Files left in a folder.
std::set<std::string> FolderContents(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class CollectionTest : public testing::DiagnosisFixture {};

TEST_F(CollectionTest, ConnectedInDatapathModeTheArchiveHoldsEverythingAndReachesTheOrchestrator) {
  StartSim();
  SetConnection(ConnectionStep::Connected, ConnectionMode::Native);
  // Component logs in the install folder win over those in the data directory.
  WriteFileBytes(install_ + "/zazivo.rud", "agent log (install)");
  WriteFileBytes(world_.data_directory() + "/zazivo.rud", "agent log (data)");
  WriteFileBytes(install_ + "/edgeagent.log.2", "edge agent");
  WriteFileBytes(world_.data_directory() + "/helpersvc.log", "helper");
  WriteFileBytes(install_ + "/component_7.dmp", "dump");
  // A secret that slipped into the client's log never reaches the bundle.
  WriteLog(std::string("slip ") + testing::kDiagnosisToken, kLogInfo);

  const DiagnosisOutcome outcome = RunFromSettingsPage();
  ASSERT_TRUE(outcome.ran);
  ASSERT_TRUE(outcome.archive_written);
  EXPECT_TRUE(outcome.connected_native);
  EXPECT_TRUE(outcome.reachable);
  EXPECT_TRUE(outcome.upload.succeeded) << outcome.upload.failure;

  const std::vector<std::string> expected = Concat(
      Concat(Prefixed({"zazivo.rud", "edgeagent.log.2", "helpersvc.log", "lan0.pcap", "lan1.pcap",
                       "wan0.pcap", "wan1.pcap", "dplan0.pcap", "dplan1.pcap", "dpwan0.pcap",
                       "dpwan1.pcap", "component_7.dmp", "device.log", "connection.log",
                       "network.log", "dispatchStart.log", "dispatchEnd.log"}),
             JournalEntries()),
      {"diagnosis/ui.log"});
  const std::string archive = outcome.bundle.ArchivePath();
  EXPECT_EQ(EntryNames(archive), expected);

  std::map<std::string, std::string> files = ZipContents(archive);
  EXPECT_EQ(files["diagnosis/zazivo.rud"], "agent log (install)");
  EXPECT_EQ(Utf16LeBytesToUtf8(files["diagnosis/connection.log"]),
            "Connection Mode : NATIVE\nConnection Status: Connected\n");
  // The first pass runs before captures are switched on, the second while they are on.
  EXPECT_NE(files["diagnosis/dispatchStart.log"].find("Capture(datapath): off"), std::string::npos);
  EXPECT_NE(files["diagnosis/dispatchEnd.log"].find("Capture(datapath): on"), std::string::npos);
  EXPECT_NE(files["diagnosis/dispatchEnd.log"].find("State: CONNECTED"), std::string::npos);
  EXPECT_TRUE(files["diagnosis/dispatchEnd.log"].ends_with(
      "\n---------share_wan_if---------\nIfIndex=0\n"));
  EXPECT_EQ(files["diagnosis/lan0.pcap"].substr(0, 4), "\xD4\xC3\xB2\xA1");
  EXPECT_NE(files["diagnosis/device.log"].find("========== Routes =========="), std::string::npos);
  EXPECT_NE(files["diagnosis/device.log"].find("========== Link state =========="),
            std::string::npos);
  EXPECT_EQ(files["diagnosis/network.log"].substr(0, 2), "\xFF\xFE");
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(bytes.find(testing::kDiagnosisToken), std::string::npos) << name;
    EXPECT_EQ(bytes.find(Utf8ToUtf16LeBytes(testing::kDiagnosisToken)), std::string::npos) << name;
    EXPECT_EQ(bytes.find(Utf8ToUtf16LeBytes("Dora#2024")), std::string::npos) << name;
  }
  EXPECT_NE(Utf16LeBytesToUtf8(files["diagnosis/ui.log"]).find("slip ***"), std::string::npos);

  // Captures are off again; their sources were handed to the helper to delete.
  const std::string probe = scratch_.File("probe.log");
  WriteDatapathDiagnosis(probe);
  EXPECT_NE(ReadFileBytes(probe).find("Capture(datapath): off"), std::string::npos);
  EXPECT_EQ(helper_.CallsTo("DelFile").size(), 8u);
  EXPECT_FALSE(PathExists(world_.data_directory() + "/dplan0.pcap"));

  // Only the archive stays in the bundle folder; the orchestrator got the same bytes.
  EXPECT_EQ(FolderContents(outcome.bundle.directory),
            std::set<std::string>{outcome.bundle.archive_name});
  EXPECT_EQ(ReadFileBytes(UploadedArchive(1)), ReadFileBytes(archive));
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 9), 0u);
  EXPECT_EQ(Results(), std::vector<uint64_t>{17});

  const auto url_requests = sim_.RequestsTo(testing::kLogUrlPath);
  ASSERT_EQ(url_requests.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(url_requests[0].body);
  EXPECT_EQ(body["fileName"], outcome.bundle.archive_name);
  EXPECT_EQ(body["fileSize"], ReadFileBytes(archive).size());
  EXPECT_EQ(body["type"], 0);
  EXPECT_FALSE(body.contains("crashType"));
  EXPECT_EQ(url_requests[0].Header("X-FH-AUTH-HEADER"), testing::kDiagnosisToken);
  const auto results = sim_.RequestsTo(testing::kLogResultPath);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(results[0].body)["uploaded"], true);
  for (const auto& request : sim_.Requests()) EXPECT_EQ(request.violation, "") << request.path;
}

TEST_F(CollectionTest, WhatTheConnectionLetsARunCollect) {
  struct Case {
    const char* what;
    ConnectionStep step;
    ConnectionMode mode;
    bool main_window;
    const char* connection_report;  // null: no connection.log
  };
  const Case cases[] = {
      {"not connected", ConnectionStep::Disconnected, ConnectionMode::Native, true,
       "Connection Status: Not connected\n"},
      {"dialer mode", ConnectionStep::Connected, ConnectionMode::Vcpe, true,
       "Connection Mode : VCPE\nConnection Status: Connected\n"},
      {"datapath, but started without the main window (connect, crash)", ConnectionStep::Connected,
       ConnectionMode::Native, false, nullptr},
  };
  WriteFileBytes(install_ + "/helpersvc.log", "helper");
  for (const Case& c : cases) {
    SetConnection(c.step, c.mode);
    DiagnosisRequest request;
    request.main_window = c.main_window;
    request.upload = false;
    const DiagnosisOutcome outcome = RunDiagnosis(request);
    ASSERT_TRUE(outcome.archive_written) << c.what;
    EXPECT_FALSE(outcome.connected_native) << c.what;
    std::vector<std::string> own = {"helpersvc.log", "device.log"};
    if (c.connection_report) own.push_back("connection.log");
    own.push_back("network.log");
    const std::vector<std::string> expected =
        Concat(Concat(Prefixed(own), JournalEntries()), {"diagnosis/ui.log"});
    EXPECT_EQ(EntryNames(outcome.bundle.ArchivePath()), expected) << c.what;
    if (c.connection_report) {
      EXPECT_EQ(
          Utf16LeBytesToUtf8(ZipContents(outcome.bundle.ArchivePath())["diagnosis/connection.log"]),
          c.connection_report)
          << c.what;
    }
    EXPECT_TRUE(PathExists(install_ + "/helpersvc.log"));  // a copy went in, the source stays
  }
  EXPECT_TRUE(helper_.CallsTo("DelFile").empty());
  EXPECT_FALSE(PathExists(world_.data_directory() + "/dplan0.pcap"));  // captures never went on
  EXPECT_EQ(helper_.CallsTo("RunScript").size(), 3u);
}

TEST_F(CollectionTest, ANewRunRemovesTheBundlesOfEarlierRuns) {
  const std::string old_bundle = world_.data_directory() + "/diagnosis_20200101_000000";
  ASSERT_EQ(mkdir(old_bundle.c_str(), 0700), 0);
  WriteFileBytes(old_bundle + "/windows_x_20200101_000000.zip", "old");
  DiagnosisRequest request;
  request.upload = false;
  const DiagnosisOutcome outcome = RunDiagnosis(request);
  ASSERT_TRUE(outcome.ran);
  EXPECT_FALSE(PathExists(old_bundle));
  EXPECT_TRUE(PathExists(outcome.bundle.ArchivePath()));  // kept until the next run
}

// The times (to the second) a run started now may give its bundle folder, with the folder's
// name suffix.
std::vector<std::pair<time_t, std::string>> ComingBundleTimes(int seconds) {
  std::vector<std::pair<time_t, std::string>> times;
  const time_t now = time(nullptr);
  for (time_t t = now - 1; t <= now + seconds; ++t) {
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof(text), "_%Y%m%d_%H%M%S", &local);
    times.emplace_back(t, text);
  }
  return times;
}

// A bundle folder that cannot be made (something else holds its name) does not end the run
// quietly: the upload tells the orchestrator the file is missing, "DiagnosisResult" asks for a
// retry, and the window hears the result.
TEST_F(CollectionTest, ABundleFolderThatCannotBeMadeStillEndsInAFailedUploadToRetry) {
  StartSim();
  SetSettingInt("DiagnosisResult", 0);
  for (const auto& [t, suffix] : ComingBundleTimes(30))
    WriteFileBytes(world_.data_directory() + "/diagnosis" + suffix, "not a folder");
  const DiagnosisOutcome outcome = RunFromSettingsPage();
  EXPECT_FALSE(outcome.ran);
  EXPECT_FALSE(outcome.archive_written);
  EXPECT_TRUE(outcome.upload.attempted);
  EXPECT_FALSE(outcome.upload.succeeded);
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 9), 1u);
  EXPECT_EQ(Results(), std::vector<uint64_t>{16});  // the request was accepted, nothing reached
  EXPECT_EQ(sim_.RequestsTo(testing::kLogUrlPath).size(), 1u);
  const auto results = sim_.RequestsTo(testing::kLogResultPath);
  ASSERT_EQ(results.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(results[0].body);
  EXPECT_EQ(body["uploaded"], false);
  EXPECT_EQ(body["reason"], "Could not find diagnostic file");
}

// An archive that cannot be written leaves no report behind in the bundle folder.
TEST_F(CollectionTest, WithoutAnArchiveTheLooseReportsAreDeletedToo) {
  WriteFileBytes(install_ + "/helpersvc.log", "helper");
  // The run's folder exists already (its own), and a folder holds the archive's name.
  for (const auto& [t, suffix] : ComingBundleTimes(30)) {
    const std::string folder = world_.data_directory() + "/diagnosis" + suffix;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/" + BundleArchiveName(GetDeviceSerial(), t)).c_str(), 0700), 0);
  }
  DiagnosisRequest request;
  request.main_window = true;
  request.upload = false;
  const DiagnosisOutcome outcome = RunDiagnosis(request);
  ASSERT_TRUE(outcome.ran);
  EXPECT_FALSE(outcome.archive_written);
  EXPECT_EQ(FolderContents(outcome.bundle.directory),
            std::set<std::string>{outcome.bundle.archive_name});
  EXPECT_TRUE(PathExists(install_ + "/helpersvc.log"));
}

}  // namespace
}  // namespace veltrano
