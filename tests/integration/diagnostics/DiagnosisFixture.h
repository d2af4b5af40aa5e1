// A client world for diagnosis runs: private data and settings, an install folder of its own,
// the helper-service and route stand-ins, zorvik-dispatch (captures written into the data
// directory) and, when a test starts it, zorvik-sim with a signed-in session. Ping targets are
// loopback addresses and names.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include "build_paths.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DispatchProcess.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "ZipReader.h"
#include "diagnostics/DiagnosisWorker.h"
#include "diagnostics/DiagnosticBundle.h"
#include "diagnostics/JournalExport.h"
#include "engine/DispatchPipe.h"
#include "engine/EngineState.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"

namespace veltrano::testing {

inline constexpr char kDiagnosisToken[] = "diag-token-7c2e1b9f";
inline constexpr char kLogUrlPath[] = "/api/mobile/v2/log/url";
inline constexpr char kLogResultPath[] = "/api/mobile/v2/log/result";

class DiagnosisFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = scratch_.File("install");
    ASSERT_EQ(mkdir(install_.c_str(), 0700), 0);
    SetInstallDirectoryForTesting(install_);
    DispatchOptions options;
    options.capture_dir = world_.data_directory();
    ASSERT_TRUE(dispatch_.Start(options));
    ASSERT_EQ(dispatch_.Control("run"), 0);
    setenv("VELTRANO_DISPATCH_SOCKET", dispatch_.socket_path().c_str(), 1);
    ProcessDispatchPipe().Close();
    platform::StandinTunnelHelperConfig config;
    config.dispatch_socket = scratch_.File("no-dispatch.sock");
    helper_.SetConfig(config);
    platform::Platform p;
    p.tunnel_helper = &helper_;
    p.route_helper = &routes_;
    scope_ = std::make_unique<ScopedPlatform>(p);
    SetSettingPlainString("DiagnosisPingAddress1", "127.0.0.1");
    SetSettingPlainString("DiagnosisPingDomain1", "localhost");
    SetSettingPlainString("DiagnosisPingDomain2", "localhost");
    SetSettingPlainString("DiagnosisPingAddress2", "127.0.0.1");
  }

  void TearDown() override {
    EXPECT_TRUE(WaitForDiagnosisRuns(std::chrono::seconds(60), false));
    SetConnectionStep(ConnectionStep::Disconnected);
    Engine().connection_mode = 0;
    SetInstallDirectoryForTesting({});
    scope_.reset();
    ProcessDispatchPipe().Close();
    unsetenv("VELTRANO_DISPATCH_SOCKET");
    unsetenv("VELTRANO_EXTRA_CA_FILE");
  }

  // zorvik-sim on the default scenario (changed by `edit`), and a session with it.
  void StartSim(const std::function<void(nlohmann::json&)>& edit = nullptr) {
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json");
    nlohmann::json scenario = nlohmann::json::parse(in);
    scenario["tenants"][0]["users"].push_back(
        {{"name", "dora"}, {"password", "Dora#2024"}, {"signIn", {{"token", kDiagnosisToken}}}});
    if (edit) edit(scenario);
    SimOptions options;
    options.scenario = scratch_.File("scenario.json");
    std::ofstream(options.scenario) << scenario.dump();
    ASSERT_TRUE(sim_.Start(options));
    setenv("VELTRANO_EXTRA_CA_FILE", sim_.ca_path().c_str(), 1);
    SetSettingString("CustomerId", "10086");
    SetSettingString("AuthUrl", sim_.HttpsUrl("/api/mobile/v2/auth"));
    SetSettingString("AuthToken", kDiagnosisToken);
    SetSettingString("Password", "Dora#2024");
  }

  void SetConnection(ConnectionStep step, ConnectionMode mode) {
    SetConnectionStep(step);
    Engine().connection_mode = static_cast<uint32_t>(mode);
  }

  // The settings page's run, reporting to `sink` (default sink_).
  DiagnosisOutcome RunFromSettingsPage(bool upload = true, RecordingSink* sink = nullptr) {
    DiagnosisRequest request;
    request.report_window = sink ? sink : &sink_;
    request.main_window = true;
    request.upload = upload;
    return RunDiagnosis(request);
  }

  // The wParams of the result messages so far.
  std::vector<uint64_t> Results() const { return Results(sink_); }
  static std::vector<uint64_t> Results(const RecordingSink& sink) {
    std::vector<uint64_t> out;
    for (const auto& entry : sink.Entries())
      if (entry.message.id == kWmDiagnosisResult) out.push_back(entry.message.wparam);
    return out;
  }

  // Entry names of an archive, in order.
  static std::vector<std::string> EntryNames(const std::string& archive) {
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadZip(archive, &entries, &error)) << error;
    std::vector<std::string> names;
    for (const ZipEntry& entry : entries) names.push_back(entry.name);
    return names;
  }

  // The journal entries a run writes on this machine (exports, or notes without journalctl).
  static std::vector<std::string> JournalEntries() {
    platform::ProcessLauncher* launcher = platform::CurrentPlatform().process_launcher;
    if (launcher && !launcher->FindProgram("journalctl").empty())
      return {std::string("diagnosis/") + kSystemJournalFile,
              std::string("diagnosis/") + kUserJournalFile};
    return {std::string("diagnosis/") + kSystemJournalNote,
            std::string("diagnosis/") + kUserJournalNote};
  }

  // What the simulator stored for upload N (1-based).
  std::string UploadedArchive(int n) const {
    return sim_.files_dir() + "/log-" + std::to_string(n) + ".zip";
  }

  IsolatedFoundation world_;
  TempDir scratch_;
  std::string install_;
  DispatchProcess dispatch_;
  SimProcess sim_;
  platform::StandinTunnelHelper helper_;
  platform::StandinRouteHelper routes_;
  std::unique_ptr<ScopedPlatform> scope_;
  RecordingSink sink_;
};

}  // namespace veltrano::testing
