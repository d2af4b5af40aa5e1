/*
 * Runs the installer download against the simulator's demo installer and checks what is kept on
 * disk and what may be started afterwards. Each test starts the simulator with an installer
 * scenario, takes the upgrade offer, and hands its url and checksum to an InstallerDownload, whose
 * callbacks report progress and the end result. A verified download is written to the installer
 * path and can then be started, either directly or through the end of an upgrade session. An
 * unverified, failed or cancelled one must leave the data folder empty, so even an installer left
 * over from an earlier offer is gone.
 */
#include <sys/stat.h>

#include "UpgradeSimFixture.h"
#include "engine/EndSession.h"
#include "foundation/Hashing.h"
#include "foundation/HttpErrors.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/InstallerStart.h"
#include "upgrade/InstallerVerification.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class InstallerDownloadTest : public testing::UpgradeSimTest {
 protected:
  // Expects the download to start and to end within 60 s, then returns its final result; the
  // callbacks are passed through unchanged.
  InstallerDownloadResult DownloadAndWait(InstallerDownload& download, const UpgradeInfo& info,
                                          InstallerDownload::Callbacks callbacks = {}) {
    EXPECT_EQ(download.Start(info.url, info.checksum, std::move(callbacks)),
              InstallerDownload::StartResult::kStarted);
    EXPECT_TRUE(download.Wait(60s));
    return download.Result();
  }
};

// Every offer is downloaded in full; only a verified one ends up at the installer path, and only
// that one starts. A stale installer of an earlier offer never survives a download.
TEST_F(InstallerDownloadTest, OnlyAVerifiedDownloadIsKeptAndStarted) {
  struct Case {
    const char* name;
    nlohmann::json installer;
    bool not_found;  // the answer points to a file the server does not have
    InstallerDownloadOutcome outcome;
    uint32_t status;
  } cases[] = {
      {"right checksum",
       {{"checksum", "right"}, {"size", 300000}},
       false,
       InstallerDownloadOutcome::kVerified,
       200},
      {"wrong checksum",
       {{"checksum", "wrong"}},
       false,
       InstallerDownloadOutcome::kNotVerified,
       200},
      {"empty checksum",
       {{"checksum", "empty"}},
       false,
       InstallerDownloadOutcome::kNotVerified,
       200},
      {"no such file", nlohmann::json::object(), true, InstallerDownloadOutcome::kTransferFailed,
       404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the missing-file case the offer's url is pointed at a file the simulator does not serve.
    StartSim(Scenario(c.installer, [&](nlohmann::json& s) {
      if (c.not_found) s["upgrade"]["url"] = "{orch}/files/no-such-setup.exe";
    }));
    // A recording starter replaces the platform's starter for this iteration, so a start is only
    // recorded and nothing runs.
    testing::RecordingInstallerStarter starter;
    testing::ScopedPlatform facilities([&] {
      platform::Platform p;
      p.installer_starter = &starter;
      return p;
    }());
    const UpgradeInfo info = Offer();
    ASSERT_EQ(info.newVersion, "2.0.0");
    ASSERT_TRUE(info.newer);
    // A stale installer is written before each download, so every case also checks that it is
    // removed or replaced.
    WriteFileBytes(InstallerPath(), "#!/bin/sh\necho the installer of an earlier offer\n");

    InstallerDownload download;
    int64_t last_written = -1, last_length = -1;
    int finished = 0;
    InstallerDownloadOutcome reported = InstallerDownloadOutcome::kNone;
    // The progress callback keeps the last written and length pair, and the finish callback counts
    // how often it runs and keeps the reported outcome.
    const InstallerDownloadResult result = DownloadAndWait(download, info,
                                                           {[&](int64_t written, int64_t length) {
                                                              last_written = written;
                                                              last_length = length;
                                                            },
                                                            [&](const InstallerDownloadResult& r) {
                                                              ++finished;
                                                              reported = r.outcome;
                                                            }});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(finished, 1);  // reported before the end
    EXPECT_EQ(reported, c.outcome);
    EXPECT_EQ(download.State().running, false);
    if (!c.not_found) {
      EXPECT_EQ(InstallerRequests(), 1u);  // downloaded in full, checksum or not
      EXPECT_GT(last_written, 0);
      // At the end the bytes written equal the announced length, so the percentage reads 100.
      EXPECT_EQ(last_written, last_length);
      EXPECT_EQ(download.State().percent, 100);
    }

    if (c.outcome == InstallerDownloadOutcome::kVerified) {
      EXPECT_EQ(DataFiles(), std::vector<std::string>{"setup.exe"});
      struct stat st {};
      ASSERT_EQ(stat(InstallerPath().c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 300000);
      // The file on disk must hash to the offered checksum, and starting checks it again before
      // passing the path to the starter.
      EXPECT_EQ(FileMd5(InstallerPath()), info.checksum);
      EXPECT_TRUE(VerifyInstaller(info.checksum));
      EXPECT_EQ(StartInstaller(info.checksum), 0);
      EXPECT_EQ(starter.Started(), std::vector<std::string>{InstallerPath()});
    } else {
      EXPECT_EQ(DataFiles(), std::vector<std::string>{});  // nothing that could be started
      EXPECT_NE(StartInstaller(info.checksum), 0);
      EXPECT_TRUE(starter.Started().empty());
    }
  }
}

TEST_F(InstallerDownloadTest, TheDemoInstallerRunsAndTheEndOfAnUpgradeSessionStartsIt) {
  StartSim(Scenario({{"checksum", "right"}}));
  const UpgradeInfo info = Offer();
  InstallerDownload download;
  ASSERT_EQ(DownloadAndWait(download, info).outcome, InstallerDownloadOutcome::kVerified);

  // Started directly with arguments (the sign-in path's timer), by the real Linux starter.
  const std::string marker = scratch_.File("marker-1");
  // The marker argument makes the demo script write its name, version, pid and arguments to that
  // file.
  ASSERT_EQ(StartInstaller(info.checksum, {"--marker", marker}), 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(marker).empty(); }));
  const std::string text = ReadFileBytes(marker);
  // The marker text begins with the name and version, followed by a line starting with "pid ".
  EXPECT_EQ(text.rfind("zorvik demo installer 2.0.0\npid ", 0), 0u) << text;
  EXPECT_NE(text.find("\narg --marker\narg " + marker + "\n"), std::string::npos) << text;

  // The end of a session with reason 2, verified against the latest offer.
  const std::string marker2 = scratch_.File("marker-2");
  // The variable is set before the start so the started process inherits it; it is unset and the
  // starter reset right afterwards so later tests are not affected.
  setenv("ZORVIK_INSTALLER_MARKER", marker2.c_str(), 1);
  UseVerifiedInstallerStarter();
  UpgradePolicy(info);
  // The upgrade end reason makes the session end start the installer that was verified against the
  // policy's offer.
  const int32_t started = RestartAfterSession(kEndReasonUpgrade);
  SetInstallerStarter(nullptr);
  unsetenv("ZORVIK_INSTALLER_MARKER");
  ASSERT_EQ(started, 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(marker2).empty(); }));
  EXPECT_EQ(ReadFileBytes(marker2).rfind("zorvik demo installer 2.0.0\n", 0), 0u);
}

TEST_F(InstallerDownloadTest, CancelStopsWithinOneBlockAndLeavesNothing) {
  // 64 MiB at 256 KiB a second: over four minutes unless cancelled.
  StartSim(Scenario({{"checksum", "right"}, {"size", 64 << 20}, {"bytesPerSecond", 256 << 10}}));
  const UpgradeInfo info = Offer();
  WriteFileBytes(InstallerPath(), "#!/bin/sh\necho the installer of an earlier offer\n");
  InstallerDownload download;
  ASSERT_EQ(download.Start(info.url, info.checksum), InstallerDownload::StartResult::kStarted);
  // Waits until at least 32 KiB have arrived, so the cancel lands in the middle of the transfer.
  ASSERT_TRUE(WaitFor([&] { return download.State().written >= 32 * 1024; }));
  // The owner's one download: a second start follows the running one.
  EXPECT_EQ(download.Start(info.url, info.checksum),
            InstallerDownload::StartResult::kAlreadyRunning);
  // The second start made no request of its own.
  EXPECT_EQ(InstallerRequests(), 1u);

  const int64_t at_cancel = download.State().written;
  const auto cancelled_at = std::chrono::steady_clock::now();
  download.Cancel();
  ASSERT_TRUE(download.Wait(10s));
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  // The cancel must take effect within 2 s, far short of the several minutes the full transfer
  // would need.
  EXPECT_LT(took, 2s);
  // At most the block that was being received (the client's 512 KiB receive buffer).
  EXPECT_LE(download.State().written - at_cancel, 512 * 1024);
  const InstallerDownloadResult result = download.Result();
  EXPECT_EQ(result.outcome, InstallerDownloadOutcome::kCancelled);
  // A cancel is reported with the cancelled error code, not as a transfer failure.
  EXPECT_EQ(result.error, kErrorInternetOperationCancelled);
  // The stale installer written before the download is gone as well.
  EXPECT_EQ(DataFiles(), std::vector<std::string>{});

  // A cancel does not stick to the next attempt.
  ASSERT_EQ(download.Start(info.url, info.checksum), InstallerDownload::StartResult::kStarted);
  // Bytes arriving show the new attempt really transfers and was not stopped by the earlier
  // cancel.
  EXPECT_TRUE(WaitFor([&] { return download.State().written > 0; }));
  download.Cancel();
  ASSERT_TRUE(download.Wait(10s));
  EXPECT_EQ(download.Result().outcome, InstallerDownloadOutcome::kCancelled);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace veltrano
