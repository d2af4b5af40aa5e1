/*
 * Tests that the upgrade path starts an installer only when its file in the data directory matches
 * the expected MD5 checksum. The platform starter is replaced by a recorder, so no real process
 * runs unless a test installs a real starter. VerifyInstaller checks the file. StartInstaller
 * checks again and then hands the path and arguments to the starter. RestartAfterSession, at the
 * end of an upgrade session, takes its checksum from the latest offer that UpgradePolicy recorded.
 * That offer is process-wide state, so the fixture forgets it when each test is built and again
 * when it is torn down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <thread>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "engine/EndSession.h"
#include "foundation/Hashing.h"
#include "foundation/Logging.h"
#include "platform/linux/LinuxInstallerStarter.h"
#include "upgrade/InstallerStart.h"
#include "upgrade/InstallerVerification.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano {
namespace {

using testing::WriteFileBytes;

// The platform's edge: records what would have been started.
class RecordingStarter : public platform::InstallerStarter {
 public:
  // One recorded call: the path and argument list the starter received.
  struct Start_ {
    std::string path;
    std::vector<std::string> arguments;
  };
  int32_t Start(const std::string& path, const std::vector<std::string>& arguments) override {
    // Each call is appended under the lock and answers with result, so a test can make the
    // platform report a failure.
    std::lock_guard lock(mutex);
    starts.push_back({path, arguments});
    return result;
  }
  std::mutex mutex;
  std::vector<Start_> starts;
  int32_t result = 0;
};

// Members are built in declaration order, so starter_ exists before scope_ installs a Platform
// pointing at it, and scope_ is torn down first.
class InstallerStartTest : public ::testing::Test {
 protected:
  InstallerStartTest() : scope_(Facilities()) { ForgetLatestUpgradeInfoForTesting(); }
  ~InstallerStartTest() override {
    // Drops any starter set through SetInstallerStarter and the recorded offer, so the next test
    // begins with neither.
    SetInstallerStarter(nullptr);
    ForgetLatestUpgradeInfoForTesting();
  }
  platform::Platform Facilities() {
    platform::Platform p;
    p.installer_starter = &starter_;
    return p;
  }
  // The installer in the data directory, and its checksum.
  std::string PlaceInstaller(const std::string& bytes = "#!/bin/sh\necho installing\n") {
    DataDirectoryPath();  // creates the folder
    WriteFileBytes(InstallerPath(), bytes);
    // Returns the hex MD5 of the bytes just written, the value an offer would carry.
    return FileMd5(InstallerPath());
  }

  testing::IsolatedFoundation world_;
  RecordingStarter starter_;
  testing::ScopedPlatform scope_;
};

TEST_F(InstallerStartTest, VerificationNeedsTheExactChecksumOfARegularFile) {
  const std::string md5 = PlaceInstaller();
  ASSERT_EQ(md5.size(), 32u);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // The upper-case case only means something if the checksum has at least one hex letter to
  // change.
  ASSERT_NE(upper, md5);
  const std::string link = world_.dir().File("link.exe");
  // The link's target has the matching checksum; the case below still expects it refused because
  // the path is not a regular file.
  symlink(InstallerPath().c_str(), link.c_str());
  struct Case {
    const char* name;
    std::string expected;
    std::string path;
    bool verified;
  } cases[] = {
      {"matching", md5, "", true},
      {"no checksum", "", "", false},  // an offer without a checksum is never trusted
      {"other checksum", std::string(32, '0'), "", false},
      {"upper-case digits", upper, "", false},  // compared character by character
      {"missing file", md5, world_.dir().File("missing.exe"), false},
      {"symbolic link to it", md5, link, false},
  };
  // Cases with an empty path expect VerifyInstaller to check the installer in the data directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyInstaller(c.expected, c.path), c.verified);
  }
  // The wrong-checksum case is expected to log both values in full, so the log text pins that
  // format.
  EXPECT_NE(world_.LogText().find("File checksum mismatch, expected: " + std::string(32, '0') +
                                  ", computed: " + md5),
            std::string::npos);
}

TEST_F(InstallerStartTest, StartsOnlyAVerifiedInstallerAndPassesTheArguments) {
  std::string md5 = PlaceInstaller();
  // A successful start returns 0, and the starter sees the installer path with the arguments in
  // their order.
  ASSERT_EQ(StartInstaller(md5, {"--marker", "/tmp/m"}), 0);
  ASSERT_EQ(starter_.starts.size(), 1u);
  EXPECT_EQ(starter_.starts[0].path, InstallerPath());
  EXPECT_EQ(starter_.starts[0].arguments, (std::vector<std::string>{"--marker", "/tmp/m"}));

  // Changed after it was verified (at download time): refused, whatever the change.
  WriteFileBytes(InstallerPath(), "#!/bin/sh\necho something else\n");
  // The same checksum is passed again, so the rewrite is only caught by rehashing the file at
  // start time.
  EXPECT_EQ(StartInstaller(md5), kInstallerNotVerified);
  EXPECT_EQ(StartInstaller(""), kInstallerNotVerified);
  unlink(InstallerPath().c_str());
  // A missing file gives kInstallerMissing, distinct from a mismatch; no refusal reaches the
  // starter, hence still one start.
  EXPECT_EQ(StartInstaller(md5), kInstallerMissing);
  EXPECT_EQ(starter_.starts.size(), 1u);

  // The platform's errno comes back as the Win32 number text 1424 shows.
  md5 = PlaceInstaller();
  starter_.result = EACCES;
  // Only the starter's result changes here; the test expects StartInstaller to report EACCES as 5.
  EXPECT_EQ(StartInstaller(md5), 5);
}

// Someone puts another file in the installer's place between the check and the start.
class SwappingStarter : public platform::LinuxInstallerStarter {
 public:
  // swap_ runs just before the real Linux start, on whichever entry point StartInstaller uses.
  explicit SwappingStarter(std::function<void()> swap) : swap_(std::move(swap)) {}
  int32_t Start(const std::string& path, const std::vector<std::string>& arguments) override {
    swap_();
    return LinuxInstallerStarter::Start(path, arguments);
  }
  int32_t StartOpen(int fd, const std::string& path,
                    const std::vector<std::string>& arguments) override {
    swap_();
    return LinuxInstallerStarter::StartOpen(fd, path, arguments);
  }

 private:
  std::function<void()> swap_;
};

TEST_F(InstallerStartTest, TheFileThatWasVerifiedIsTheOneThatRuns) {
  const std::string marker = world_.dir().File("ran");
  const std::string md5 = PlaceInstaller("#!/bin/sh\necho verified > \"$1\"\n");
  // The swap writes an executable replacement and renames it over the installer, so the path names
  // another file from then on.
  SwappingStarter starter([&] {
    const std::string other = world_.dir().File("other");
    WriteFileBytes(other, "#!/bin/sh\necho replaced > \"$1\"\n");
    chmod(other.c_str(), 0700);
    ASSERT_EQ(rename(other.c_str(), InstallerPath().c_str()), 0);
  });
  testing::ScopedPlatform scope(platform::Platform{.installer_starter = &starter});
  // Passes only if the start runs the file already verified; a start that reopened the path would
  // run the replacement and write "replaced".
  ASSERT_EQ(StartInstaller(md5, {marker}), 0);
  // The script runs in its own process; polling every 20 ms for at most 250 rounds waits up to 5
  // seconds for the marker.
  for (int i = 0; i < 250 && testing::ReadFileBytes(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::ReadFileBytes(marker), "verified\n");
}

TEST_F(InstallerStartTest, EndOfSessionForAnUpgradeStartsOnlyWhatTheLatestOfferVerifies) {
  const std::string md5 = PlaceInstaller();
  UseVerifiedInstallerStarter();
  // No offer seen in this process: nothing to verify against, nothing started.
  EXPECT_EQ(RestartAfterSession(kEndReasonUpgrade), kInstallerNotVerified);
  UpgradeInfo offer;
  offer.newVersion = "2.0.0";
  offer.newer = true;
  offer.checksum = std::string(32, 'f');
  // An all-'f' checksum matches no file here, so recording this offer still leaves nothing
  // verified.
  UpgradePolicy(offer);
  EXPECT_EQ(RestartAfterSession(kEndReasonUpgrade), kInstallerNotVerified);
  EXPECT_TRUE(starter_.starts.empty());
  offer.checksum = md5;
  UpgradePolicy(offer);
  // Only once the latest recorded offer carries the file's real checksum does the session end
  // start it.
  EXPECT_EQ(RestartAfterSession(kEndReasonUpgrade), 0);
  ASSERT_EQ(starter_.starts.size(), 1u);
  EXPECT_EQ(starter_.starts[0].path, InstallerPath());
}

// Expected delays are minutes times 60000 ms, kept between 30 minutes and 24 hours: 600 gives
// 36,000,000; 10 and -5 rise to 1,800,000; 1441 falls to 86,400,000. INT_MAX / 60000 + 1 is the
// first count whose milliseconds exceed int, so it checks that the clamp is reached without
// overflow.
TEST(UpgradeRecheckDelayTest, PeriodIsKeptInRangeWithoutOverflow) {
  struct Case {
    int minutes;
    int delay_ms;
  } cases[] = {
      {600, 36000000},
      {30, 1800000},
      {10, 1800000},
      {-5, 1800000},
      {1440, 86400000},
      {1441, 86400000},
      {INT_MAX / 60000 + 1, 86400000},
      {INT_MAX, 86400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    UpgradeInfo info;
    info.checkingPeriod = c.minutes;
    EXPECT_EQ(UpgradeRecheckDelayMs(info), c.delay_ms);
  }
}

}  // namespace
}  // namespace veltrano
