// veltrano-cli upgrade: the sign-in's upgrade offer for a terminal - check, policy, the user's
// answer, then download with a progress bar, verification and the installer's start.
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include "cli/CliCommon.h"
#include "cli/Prompt.h"
#include "engine/EndSession.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/InstallerStart.h"
#include "upgrade/InstallerVerification.h"
#include "upgrade/UpgradeCheck.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano::cli {

namespace {

const char kUpgradeUsage[] =
    "usage: veltrano-cli upgrade [--check] [--yes]\n"
    "Asks the orchestrator of the stored sign-in (AuthUrl, CustomerId) whether a newer version\n"
    "exists and applies the upgrade policy as the sign-in does: a forced upgrade is always\n"
    "offered, a skipped version never, and after \"later\" the same version once a day. An offer\n"
    "is answered with y (upgrade now), l (later) or s (skip this version); a forced upgrade only\n"
    "with y. Then the installer is downloaded with a progress bar (Ctrl-C cancels; nothing is\n"
    "left behind), verified against the orchestrator's MD5 and started. A verified installer\n"
    "already in the data directory is started without a download.\n"
    "  --check  only check: print the offer and whether it would be shown; nothing is stored\n"
    "  --yes    upgrade without asking\n"
    "Exit status 0 when the check worked and the installer started, or nothing was to be done\n"
    "(no newer version, not offered now, later, skipped, --check); 1 otherwise.\n";

// Text numbers passed to LoadNumberedText. Each use supplies English fallback text for when no
// text with that number loads.
constexpr uint32_t kTextUpgradeTo = 234;
constexpr uint32_t kTextDownloadFailed = 392;
constexpr uint32_t kTextNotStarted = 1256;
constexpr uint32_t kTextStartFailed = 1424;
constexpr uint32_t kTextNotVerified = 1437;
constexpr uint32_t kTextSettingFailed = 1479;
constexpr uint32_t kTextDownloading = 1556;

// Set by the handler that Download installs. The download loop polls it and cancels the transfer.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Loads the numbered text or uses the fallback, then fills its format fields from args.
std::string Text(uint32_t id, const char* fallback, std::initializer_list<FormatArg> args = {}) {
  return FormatText(LoadNumberedText(id).value_or(fallback), args);
}

// Failures are shown and logged, as the sign-in dialog does with its message bar.
int Failure(const std::string& text) {
  WriteLog(text, kLogError);
  std::cerr << "veltrano-cli: " << text << "\n";
  return kExitFailure;
}

// The local date as eight digits, year, month and day, which RunUpgrade stores with a "later"
// answer.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y%m%d", &tm);
  return buffer;
}

// The check's failure reports (message 1026); the offer itself comes back in the result.
class CheckReports : public MessageSink {
 public:
  void Post(uint32_t message, uint64_t wparam, int64_t, std::string text) override {
    Show(message, wparam, text);
  }
  int64_t Send(uint32_t message, uint64_t wparam, int64_t, std::string text) override {
    Show(message, wparam, text);
    return 0;
  }

 private:
  void Show(uint32_t message, uint64_t wparam, const std::string& text) {
    if (message != kWmUpgradeFailed) return;
    // Every message except kWmUpgradeFailed is ignored. Code 400 with no text gets a fixed
    // sentence; other reports print their text, or "error N" when there is none.
    if (wparam == 400 && text.empty())
      std::cerr << "  the orchestrator address is not usable for the upgrade check\n";
    else
      std::cerr << "  " << (text.empty() ? "error " + std::to_string(wparam) : text) << "\n";
  }
};

std::string MiB(int64_t bytes) {
  // Divides by 1048576 (1024 * 1024). For example, 5242880 bytes prints as "5.0".
  return FormatText("%.1f", {static_cast<double>(bytes) / 1048576.0});
}

// One line redrawn in place on a terminal; elsewhere a line at every tenth.
class ProgressBar {
 public:
  // The in-place bar is used only when stderr is a terminal.
  ProgressBar() : terminal_(isatty(STDERR_FILENO) == 1) {}

  void Show(const InstallerDownloadState& state) {
    if (!terminal_) {
      // Without a terminal, a line is printed only when the percentage enters a new tenth, and
      // only once the length is known. last_tenth_ starts at -1, so 0% prints first, then 37%
      // prints (tenth 3) while 39% does not.
      if (state.length > 0 && state.percent / 10 > last_tenth_) {
        last_tenth_ = state.percent / 10;
        std::cerr << state.percent << "% (" << MiB(state.written) << " of " << MiB(state.length)
                  << " MiB)\n";
      }
      return;
    }
    constexpr int kWidth = 40;
    // For example, 37% fills 37 * 40 / 100 = 14 cells with '#' and leaves 26 cells as '-'. An
    // unknown length shows "?".
    const int filled = state.percent * kWidth / 100;
    std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#')
              << std::string(static_cast<size_t>(kWidth - filled), '-') << "] "
              << FormatText("%3d%%", {state.percent}) << "  " << MiB(state.written) << " / "
              << (state.length > 0 ? MiB(state.length) : std::string("?")) << " MiB" << std::flush;
    // drawn_ lets End finish the \r line with a newline only when something was drawn.
    drawn_ = true;
  }
  void End() {
    if (drawn_) std::cerr << "\n";
    drawn_ = false;
  }

 private:
  bool terminal_;
  bool drawn_ = false;
  int last_tenth_ = -1;
};

// Downloads with the bar until done or Ctrl-C; the installer is in place when this returns 0.
int Download(const UpgradeInfo& info) {
  // While the transfer runs, SIGINT and SIGTERM are routed to OnInterrupt, so Ctrl-C cancels the
  // download instead of ending the process. The earlier handlers are saved and put back once the
  // download has finished.
  InstallerDownload download;
  std::cerr << Text(kTextDownloading, "Downloading version %s", {info.newVersion}) << "\n";
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction saved_int {
  }, saved_term{};
  sigaction(SIGINT, &action, &saved_int);
  sigaction(SIGTERM, &action, &saved_term);
  g_interrupted = 0;
  if (download.Start(info.url, info.checksum) == InstallerDownload::StartResult::kFailed)
    return Failure(Text(kTextNotStarted, "The operation could not be started."));
  ProgressBar bar;
  // Wait returns true once the download has finished. Each 100 ms poll turns a pending interrupt
  // into Cancel and redraws the bar.
  while (!download.Wait(std::chrono::milliseconds(100))) {
    if (g_interrupted) download.Cancel();
    bar.Show(download.State());
  }
  InstallerDownloadState last = download.State();
  const InstallerDownloadResult result = download.Result();
  // After a verified download the final state is drawn once more, so the bar ends on the last
  // reported progress.
  if (result.outcome == InstallerDownloadOutcome::kVerified) bar.Show(last);
  bar.End();
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGTERM, &saved_term, nullptr);

  switch (result.outcome) {
    case InstallerDownloadOutcome::kVerified:
      WriteLog("Download dialog click OK", kLogInfo);
      return kExitOk;
    case InstallerDownloadOutcome::kCancelled:
      std::cerr << "download cancelled\n";
      return kExitFailure;
    case InstallerDownloadOutcome::kNotVerified:
      return Failure(Text(kTextNotVerified, "The downloaded installer failed verification."));
    case InstallerDownloadOutcome::kTransferFailed:
    case InstallerDownloadOutcome::kNone:
      break;
  }
  // The code shown is the transfer error when it is nonzero, otherwise the status.
  return Failure(Text(kTextDownloadFailed, "The installer download failed (error code %u).",
                      {result.error != 0 ? result.error : result.status}));
}

enum class Answer { kUpgrade, kLater, kSkip, kNone };

Answer AskAnswer(const UpgradeInfo& info) {
  const std::string title = Text(kTextUpgradeTo, "Upgrade to %s", {info.newVersion});
  const std::string prompt = info.force ? title + " (required) - upgrade now? [y/N] "
                                        : title + "? [y]es, [l]ater, [s]kip this version: ";
  // Up to three attempts. Unrecognised answers ask again, and end of input gives kNone. For a
  // forced upgrade, any answer but y gives kNone at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto line = ReadLine(prompt);
    if (!line) return Answer::kNone;
    if (*line == "y" || *line == "Y" || *line == "yes") return Answer::kUpgrade;
    if (info.force) return Answer::kNone;
    if (*line == "l" || *line == "L" || *line == "later") return Answer::kLater;
    if (*line == "s" || *line == "S" || *line == "skip") return Answer::kSkip;
  }
  return Answer::kNone;
}

}  // namespace

// Stops early, in order: when DisableUpgrade is 1, when no AuthUrl is stored, when the check
// fails, when there is no newer installer, and with --check or when the policy does not offer it
// now. --check returns before any setting is written.
int RunUpgrade(Args args) {
  if (WantsHelp(args)) {
    std::cout << kUpgradeUsage;
    return kExitOk;
  }
  const bool check_only = TakeFlag(args, "--check");
  const bool yes = TakeFlag(args, "--yes");
  if (!args.empty()) return UsageError("unexpected argument: " + args[0], kUpgradeUsage);
  InitCli();

  if (GetSettingInt("DisableUpgrade", 0) == 1) {
    std::cerr << "veltrano-cli: upgrades are turned off (setting DisableUpgrade is 1)\n";
    return kExitFailure;
  }
  UpgradeCheckRequest request;
  request.authUrl = GetSettingString("AuthUrl");
  request.customerId = GetSettingString("CustomerId");
  if (request.authUrl.empty()) {
    std::cerr << "veltrano-cli: no orchestrator known; run 'veltrano-cli discover CUSTOMER' or "
                 "'veltrano-cli login' first\n";
    return kExitFailure;
  }
  ClientVersion(request.currentVersion);
  CheckReports reports;
  request.reportWindow = &reports;
  request.reportErrors = true;
  const UpgradeCheckResult check = RunUpgradeCheck(request);
  if (!check.ok) {
    std::cerr << "veltrano-cli: the upgrade check failed\n";
    return kExitFailure;
  }
  const UpgradeInfo& info = check.info;
  // The up-to-date line prints the version that ClientVersion filled in, not one from the
  // orchestrator.
  if (!check.hasInstaller || !info.newer) {
    std::cout << "version " << request.currentVersion << " is up to date\n";
    return kExitOk;
  }
  const UpgradeDecision decision = UpgradePolicy(info);
  std::cout << "version " << info.newVersion << " is available (this is " << info.currentVersion
            << ")" << (info.force ? ", required" : "") << (info.ignore ? ", marked ignore" : "")
            << "\n";
  if (!info.releaseNote.empty()) std::cout << info.releaseNote << "\n";
  if (check_only) {
    std::cout << "offered now: " << (decision.showNow ? "yes" : "no") << "\n";
    return kExitOk;
  }
  if (!decision.showNow) {
    std::cout << "not offered now (skipped, or \"later\" was chosen for this version today)\n";
    return kExitOk;
  }

  WriteLog("Show upgrade dialog", kLogInfo);
  const Answer answer = yes ? Answer::kUpgrade : AskAnswer(info);
  if (answer == Answer::kLater || answer == Answer::kSkip) {
    WriteLog("Click cancel", kLogInfo);
    uint32_t error = 0;
    // Skip stores SkipVersion. Later stores today's date and then the version, and the version is
    // written only if the date was saved. error holds the code from whichever write failed.
    bool stored =
        answer == Answer::kSkip
            ? SetSettingString("SkipVersion", info.newVersion, &error)
            : SetSettingString("UpgradeLaterBtnClickDate", Today(), &error) &&
                  SetSettingString("UpgradeLaterBtnClickVersion", info.newVersion, &error);
    if (!stored)
      return Failure(
          Text(kTextSettingFailed, "The setting could not be saved (error code %u).", {error}));
    std::cout << (answer == Answer::kSkip ? "version " + info.newVersion + " skipped\n"
                                          : "reminding again tomorrow\n");
    return kExitOk;
  }
  if (answer == Answer::kNone) {
    std::cerr << "veltrano-cli: not upgraded" << (info.force ? " (the upgrade is required)" : "")
              << "\n";
    return kExitFailure;
  }

  WriteLog("Click OK", kLogInfo);
  // An installer already on disk that matches the checksum is reused. Otherwise the download must
  // end verified before the installer starts.
  if (!VerifyInstaller(info.checksum)) {
    if (int status = Download(info); status != kExitOk) return status;
  } else {
    std::cerr << "a verified installer is already here; no download needed\n";
  }
  WriteLog("Set timer to update", kLogInfo);
  // StartInstaller reports success with 0; any other value is shown as the error code.
  const int32_t error = StartInstaller(info.checksum);
  if (error != 0)
    return Failure(
        Text(kTextStartFailed, "The installer could not be started (error code %u).", {error}));
  std::cout << "installer started: " << InstallerPath() << "\n";
  return kExitOk;
}

}  // namespace veltrano::cli
