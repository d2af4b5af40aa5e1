// The upgrade windows driven like a user: the offer's variants and what they store, the sign-in
// path (offer, download with progress, verification, the demo installer started, the program
// ending without its main window) and the main window's path (checks, the about page's button,
// the forced upgrade while connected), against a real zorvik-sim.
#include <dirent.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <atomic>
#include <ctime>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "ClientSim.h"
#include "EngineSession.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "api/EngineApi.h"
#include "api/EngineWiring.h"
#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/CredentialValidation.h"
#include "auth/LoginState.h"
#include "engine/DiagnosticUpload.h"
#include "engine/EngineState.h"
#include "foundation/FormatText.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/AbstractSocketSignInGuard.h"
#include "platform/linux/UnixSocketInstanceChannel.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/login/CLoginDlg.h"
#include "ui/main/CMainDlg.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/UiStyle.h"
#include "ui/upgrade/CCheckUpgradeDlg.h"
#include "ui/upgrade/CDlgDownloading.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/InstallerStart.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ManualUiTimers;

// The simulator path that serves the installer. Requests to it are counted to tell a new download
// apart from reuse of a copy already on disk.
constexpr char kInstallerPath[] = "/sim/installer/setup.exe";

// Runs the Qt event loop until the condition holds or ms milliseconds pass, and returns whether it
// held. The 30-second default leaves room for round trips to the simulator.
bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
  return QTest::qWaitFor(condition, ms);
}

// A file that cannot be opened reads as "". Tests use that to mean the demo installer has not
// written its marker.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists names without "." and "..", sorted so comparisons do not depend on directory order. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The scenario's upgrade answer: version 2.0.0 with the demo installer.
json UpgradeSection(const json& installer, const std::string& min_version = "1.0.0") {
  // The offered version is 2.0.0 with checking period 10. minVersion defaults to 1.0.0; the
  // connected test raises it to 1.5.0 and expects a forced offer.
  return {{"version", "2.0.0"},
          {"minVersion", min_version},
          {"releaseNoteEn", "Faster tunnels"},
          {"checkingPeriod", 10},
          {"installer", installer}};
}

template <typename T>
T* OpenWindow(QWidget* parent) {
  // Polls the parent's children of type T and keeps the last visible one, so hidden windows left
  // from earlier rows are ignored. Returns nullptr after 20 seconds.
  T* window = nullptr;
  const auto visible = [&] {
    for (T* candidate : parent->findChildren<T*>())
      if (candidate->isVisible()) window = candidate;
    return window != nullptr;
  };
  return WaitFor(visible, 20000) ? window : nullptr;
}

// ---- the offer on its own ----

class UpgradeOfferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
  }
  // Builds an offer from 1.0.0 to 2.0.0 marked newer. Its release note contains tags, so the
  // dialog can be checked for showing it as plain text.
  static UpgradeInfo Offer(bool force, bool from_main_window = false) {
    UpgradeInfo info;
    info.currentVersion = "1.0.0";
    info.newVersion = "2.0.0";
    info.releaseNote = "<b>not markup</b>";
    info.force = force;
    info.newer = true;
    info.fromMainWindow = from_main_window;
    return info;
  }
  // Isolated settings and log for each test, so stored keys do not carry over between tests.
  testing::IsolatedFoundation world_;
};

// What each way out of the offer returns and stores. A forced offer has no "Later" and no skip,
// and Escape does not close it.
TEST_F(UpgradeOfferTest, EachWayOutReturnsItsResultAndStoresItsSettings) {
  // Later, Escape and the close box return Cancel and store the given date with version 2.0.0.
  // Skip returns kResultSkip and stores only SkipVersion, while Enter and Upgrade return OK and
  // store nothing. A forced close box returns Cancel and stores nothing.
  enum Action { kLater, kEscape, kSkip, kEnter, kUpgradeClick, kCloseBox };
  struct Case {
    const char* name;
    bool force;
    Action action;
    int result;
    const char* later_date;  // "" = not stored
    const char* skip;
  } cases[] = {
      {"later", false, kLater, CMessageDlgBase::kResultCancel, "20261213", ""},
      {"escape is later", false, kEscape, CMessageDlgBase::kResultCancel, "20261213", ""},
      {"close box is later", false, kCloseBox, CMessageDlgBase::kResultCancel, "20261213", ""},
      {"skip", false, kSkip, CCheckUpgradeDlg::kResultSkip, "", "2.0.0"},
      {"enter upgrades", false, kEnter, CMessageDlgBase::kResultOk, "", ""},
      {"upgrade", false, kUpgradeClick, CMessageDlgBase::kResultOk, "", ""},
      {"forced upgrade", true, kUpgradeClick, CMessageDlgBase::kResultOk, "", ""},
      {"forced enter", true, kEnter, CMessageDlgBase::kResultOk, "", ""},
      {"forced close box", true, kCloseBox, CMessageDlgBase::kResultCancel, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three keys are cleared before each row, so a row sees only what its own action stores.
    for (const char* key :
         {"UpgradeLaterBtnClickDate", "UpgradeLaterBtnClickVersion", "SkipVersion"})
      SetSettingString(key, "");
    // The third argument is the date that "Later" stores, so the stored value does not depend on
    // the clock.
    CCheckUpgradeDlg dialog(Offer(c.force), nullptr, "20261213");
    std::optional<int> result;
    QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
    // open() shows the dialog modally but returns at once. The actions below reach the shown
    // dialog, and the result arrives through finished.
    dialog.open();
    testing::ProcessEvents();
    // The tags must come back literally, so the note was not read as rich text.
    EXPECT_EQ(dialog.findChild<QTextEdit*>(QString::number(CCheckUpgradeDlg::kReleaseNote))
                  ->toPlainText(),
              "<b>not markup</b>");
    auto* skip = dialog.findChild<CHyperlink*>(QString::number(CCheckUpgradeDlg::kSkipLink));
    EXPECT_EQ(dialog.Button(CCheckUpgradeDlg::kLaterButton) != nullptr, !c.force);
    EXPECT_EQ(skip != nullptr, !c.force);
    // On a forced offer Escape is tried first: the dialog must stay visible and unfinished before
    // the row's own action is applied.
    if (c.force) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_FALSE(result.has_value());
    }
    switch (c.action) {
      case kLater:
        QTest::mouseClick(dialog.Button(CCheckUpgradeDlg::kLaterButton), Qt::LeftButton);
        break;
      case kEscape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
      case kSkip:
        QTest::mouseClick(skip, Qt::LeftButton);
        break;
      case kEnter:
        QTest::keyClick(&dialog, Qt::Key_Return);
        break;
      case kUpgradeClick:
        QTest::mouseClick(dialog.Button(c.force ? CCheckUpgradeDlg::kForcedUpgradeButton
                                                : CCheckUpgradeDlg::kUpgradeButton),
                          Qt::LeftButton);
        break;
      case kCloseBox:
        QTest::mouseClick(dialog.CaptionButton(kCommandCancel), Qt::LeftButton);
        break;
    }
    // Every action must finish the dialog within the click or key press itself, since nothing
    // waits here.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.result);
    // SettingsSaved must be true even for rows that store nothing.
    EXPECT_TRUE(dialog.SettingsSaved());
    EXPECT_EQ(GetSettingString("UpgradeLaterBtnClickDate"), c.later_date);
    // A Later version is expected only together with a Later date: a non-empty later_date expects
    // "2.0.0", an empty one expects "".
    EXPECT_EQ(GetSettingString("UpgradeLaterBtnClickVersion"), *c.later_date ? "2.0.0" : "");
    EXPECT_EQ(GetSettingString("SkipVersion"), c.skip);
  }
}

// A forced offer shows text 1476 when it comes from the main window and 1475 otherwise. Its title
// names the new version either way.
TEST_F(UpgradeOfferTest, ForcedOfferSaysWhereItCameFrom) {
  for (bool from_main : {false, true}) {
    CCheckUpgradeDlg dialog(Offer(true, from_main));
    auto* text = dialog.findChild<QLabel*>(QString::number(CCheckUpgradeDlg::kWarningText));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), UiText(from_main ? 1476 : 1475));
    EXPECT_EQ(dialog.findChild<QLabel*>(QString::number(CCheckUpgradeDlg::kForcedTitle))->text(),
              "Upgrade to 2.0.0");
  }
}

// ---- the sign-in path ----

class SignInUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_RUNTIME_DIR and the instance channel point into the temporary folder. The marker
    // variable tells the demo installer which file to write.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("ZORVIK_INSTALLER_MARKER", marker_.c_str(), 1);
    channel_ = std::make_unique<platform::UnixSocketInstanceChannel>(dir_.path());
    guard_ = std::make_unique<platform::AbstractSocketSignInGuard>(dir_.File("guard"));
    // The channel and guard are created before the scope that installs them as the platform's
    // instance channel and sign-in guard.
    scope_ = std::make_unique<testing::ScopedPlatform>(
        platform::Platform{.instance_channel = channel_.get(), .sign_in_guard = guard_.get()});
    ResetAuthConfigForTesting();
    ForgetLatestUpgradeInfoForTesting();
    SetUiLanguage(1033);
    SelectMessageModule("en");
    // As the program starts: the sign-in asks the upgrade module through its hook.
    WireEngineHooks();
  }
  void TearDown() override {
    // The login window is destroyed and its pending events processed while its platform is still
    // installed. After that, the channel, the scope and the global hooks are undone in turn.
    dialog_.reset();
    testing::ProcessEvents();
    channel_->StopListening();
    scope_.reset();
    SetSignInUpgradeCheck(nullptr);
    SetDiagnosticUploadStarter(nullptr);
    ForgetLatestUpgradeInfoForTesting();
    unsetenv("ZORVIK_INSTALLER_MARKER");
    unsetenv("VELTRANO_EXTRA_CA_FILE");
  }

  // Restarts the simulator with the given installer in its upgrade answer. It then stores
  // AgreePrivacyPolicy as 1 before any login window opens.
  void StartSim(const json& installer) {
    if (sim_.running()) sim_.Stop();
    ASSERT_TRUE(testing::StartSimForClient(sim_, dir_.File("scenario.json"), [&](json& s) {
      s["upgrade"] = UpgradeSection(installer);
    }));
    SetSettingInt("AgreePrivacyPolicy", 1);
  }

  // The login window, the customer ID typed and Continue pressed: the sign-in's check offers.
  CCheckUpgradeDlg* ContinueToTheOffer(int wait_ms = 20000) {
    // Each call replaces the login window and clears the last result, so a result from an earlier
    // row is never read.
    dialog_ = std::make_unique<CLoginDlg>(QString());
    result_.reset();
    QObject::connect(dialog_.get(), &QDialog::finished, [this](int r) { result_ = r; });
    dialog_->show();
    testing::ProcessEvents();
    auto* edit = dialog_->findChild<CImageEdit*>(QString::number(CLoginDlg::kCustomerEdit));
    edit->setFocus();
    // Any prefilled text is selected and deleted before "acme" is typed, so the field holds only
    // the typed ID.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("acme"));
    testing::ProcessEvents();
    QTest::mouseClick(
        dialog_->findChild<QAbstractButton*>(QString::number(CLoginDlg::kContinueButton)),
        Qt::LeftButton);
    // With wait_ms 0 nothing is awaited and nullptr is returned, for rows that expect no offer.
    // Any other value waits with OpenWindow's 20-second limit.
    return wait_ms ? OpenWindow<CCheckUpgradeDlg>(dialog_.get()) : nullptr;
  }

  // Fires the progress window's timer until the window closes.
  bool RunProgressToTheEnd(CDlgDownloading* progress) {
    // QPointer becomes null if the window is deleted, so the poll never touches a destroyed
    // window. Each poll fires the progress timer once while the window shows, and the wait ends
    // when it is gone or hidden.
    QPointer<CDlgDownloading> window(progress);
    return WaitFor([&] {
      if (window && window->isVisible()) timers_.Fire(window, CDlgDownloading::kTimerProgress);
      return !window || !window->isVisible();
    });
  }

  QString PromptText() {
    // The text of the prompt bar now over the login window, with line breaks removed so it
    // compares with one-line texts; "" when no bar shows.
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(dialog_.get());
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  size_t InstallerRequests() { return sim_.RequestsTo(kInstallerPath).size(); }
  static std::string Text(uint32_t id) { return UiText(id).toStdString(); }
  // The installer and any temporary download beside it.
  std::vector<std::string> InstallerFiles() {
    std::vector<std::string> names = FilesIn(world_.data_directory());
    // rfind at position 0 tests for a prefix, so only names that start with "setup.exe" are kept.
    std::erase_if(names, [](const std::string& n) { return n.rfind("setup.exe", 0) != 0; });
    return names;
  }

  testing::IsolatedFoundation world_;
  testing::TempDir dir_;
  std::string marker_ = dir_.File("installer-ran");
  testing::SimProcess sim_;
  ManualUiTimers timers_;
  std::unique_ptr<platform::UnixSocketInstanceChannel> channel_;
  std::unique_ptr<platform::AbstractSocketSignInGuard> guard_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  std::unique_ptr<CLoginDlg> dialog_;
  std::optional<int> result_;
};

// Upgrade chosen at sign-in: the installer is downloaded with progress, verified, and the demo
// installer really runs 300 ms later; the login window then ends without OK, so no main window
// opens. A wrong checksum starts nothing and keeps nothing; a verified copy already there is
// started without a download.
TEST_F(SignInUpgradeTest, ChosenUpgradeDownloadsVerifiesAndStartsOnlyAVerifiedInstaller) {
  struct Case {
    const char* name;
    const char* checksum;
    bool already_there;
    bool started;
  } cases[] = {
      {"downloaded and verified", "right", false, true},
      {"wrong checksum", "wrong", false, false},
      {"verified copy already there", "right", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 300000-byte installer keeps the download short. The checksum value selects the row's right
    // or wrong case.
    StartSim({{"checksum", c.checksum}, {"size", 300000}});
    // The marker is removed so each row starts with the demo installer not yet run.
    std::remove(marker_.c_str());
    if (c.already_there) {
      // What an earlier attempt left: the verified installer of this offer.
      UpgradeCheckRequest request;
      request.authUrl = sim_.HttpsUrl("/api/mobile/v2/auth");
      request.currentVersion = "1.0.0";
      request.customerId = "10086";
      const UpgradeCheckResult check = RunUpgradeCheck(request);
      ASSERT_TRUE(check.hasInstaller);
      InstallerDownload download;
      ASSERT_EQ(download.Start(check.info.url, check.info.checksum),
                InstallerDownload::StartResult::kStarted);
      ASSERT_TRUE(download.Wait(30s));
      ASSERT_EQ(download.Result().outcome, InstallerDownloadOutcome::kVerified);
      ForgetLatestUpgradeInfoForTesting();
    }
    // The count is taken now, so only requests made by the login window are compared below.
    const size_t downloads_before = InstallerRequests();

    CCheckUpgradeDlg* offer = ContinueToTheOffer();
    ASSERT_NE(offer, nullptr) << PromptText().toStdString() << "\n" << world_.LogText();
    EXPECT_FALSE(offer->Forced());
    // While the offer is up, the login window reports busy and its watchdog timer is not running.
    EXPECT_TRUE(dialog_->Busy());
    EXPECT_FALSE(timers_.IsActive(dialog_.get(), CLoginDlg::kTimerWatchdog));
    QTest::mouseClick(offer->Button(CCheckUpgradeDlg::kUpgradeButton), Qt::LeftButton);

    if (!c.already_there) {
      CDlgDownloading* progress = OpenWindow<CDlgDownloading>(dialog_.get());
      ASSERT_NE(progress, nullptr);
      ASSERT_TRUE(RunProgressToTheEnd(progress));
      // Exactly one more request: the window fetched the installer once.
      EXPECT_EQ(InstallerRequests(), downloads_before + 1);
    } else {
      EXPECT_EQ(dialog_->findChild<CDlgDownloading*>(), nullptr);
      EXPECT_EQ(InstallerRequests(), downloads_before);
    }
    if (!c.started) {
      // With a wrong checksum, prompt 1437 shows and no installer timer is armed. The window is
      // idle and unfinished, no installer file is kept, and the marker is unwritten.
      ASSERT_TRUE(WaitFor([&] { return !PromptText().isEmpty(); }));
      EXPECT_EQ(PromptText(), UiText(1437));
      EXPECT_FALSE(timers_.IsActive(dialog_.get(), CLoginDlg::kTimerInstaller));
      EXPECT_FALSE(dialog_->Busy());
      EXPECT_FALSE(result_.has_value());
      EXPECT_EQ(InstallerFiles(), std::vector<std::string>{});
      EXPECT_EQ(ReadFile(marker_), "");
      continue;
    }
    // A verified installer arms the installer timer at 300 ms. Firing it finishes the login window
    // as Rejected; the marker is awaited only after that.
    ASSERT_TRUE(WaitFor([&] {
      return timers_.IsActive(dialog_.get(), CLoginDlg::kTimerInstaller);
    })) << PromptText().toStdString();
    EXPECT_EQ(timers_.Period(dialog_.get(), CLoginDlg::kTimerInstaller), 300);
    EXPECT_FALSE(result_.has_value());
    ASSERT_TRUE(timers_.Fire(dialog_.get(), CLoginDlg::kTimerInstaller));
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(*result_, QDialog::Rejected);  // the program ends here
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(marker_).empty(); }, 10000));
    // rfind with position 0 checks that the marker begins with the demo installer's line for
    // 2.0.0.
    EXPECT_EQ(ReadFile(marker_).rfind("zorvik demo installer 2.0.0\n", 0), 0u) << ReadFile(marker_);
    // No auth request reached the simulator, since the offer came before the sign-in went on.
    EXPECT_TRUE(sim_.RequestsTo("/api/mobile/v2/auth").empty());  // the offer took the sign-in over
  }
}

// The installer cannot be started (text 1424): the window stays, and this copy is still the running
// one: a second start is handed over to it, and it still holds the sign-in guard.
TEST_F(SignInUpgradeTest, AnInstallerThatDoesNotStartLeavesThisCopyRunning) {
  class RefusingStarter : public platform::InstallerStarter {
   public:
    // This starter never launches anything and always returns 13.
    int32_t Start(const std::string&, const std::vector<std::string>&) override { return 13; }
  } starter;
  testing::ScopedPlatform refusing(platform::Platform{.installer_starter = &starter});
  std::atomic<int> second_starts{0};
  // Counts handovers from a second copy and accepts each one.
  const auto second_start = [&](const std::string&) {
    ++second_starts;
    return true;
  };
  ASSERT_EQ(ListenForSecondCopies(second_start),
            platform::InstanceChannel::ListenResult::kListening);
  // This copy takes the sign-in guard first, so the end of the test can show it is still held.
  ASSERT_TRUE(guard_->Take());
  StartSim({{"checksum", "right"}});
  CCheckUpgradeDlg* offer = ContinueToTheOffer();
  ASSERT_NE(offer, nullptr) << PromptText().toStdString();
  QTest::mouseClick(offer->Button(CCheckUpgradeDlg::kUpgradeButton), Qt::LeftButton);
  CDlgDownloading* progress = OpenWindow<CDlgDownloading>(dialog_.get());
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(RunProgressToTheEnd(progress));
  ASSERT_TRUE(WaitFor([&] { return timers_.IsActive(dialog_.get(), CLoginDlg::kTimerInstaller); }))
      << PromptText().toStdString();
  ASSERT_TRUE(timers_.Fire(dialog_.get(), CLoginDlg::kTimerInstaller));
  EXPECT_EQ(PromptText().toStdString(), FormatText(Text(1424), {5}));  // EACCES as Win32 5
  EXPECT_FALSE(result_.has_value());

  // A second channel on the same folder finds this copy listening, and its message reaches the
  // listener exactly once. A guard opened on the same file cannot be taken either.
  platform::UnixSocketInstanceChannel second_copy(dir_.path());
  EXPECT_EQ(second_copy.Listen([](const std::string&) { return false; }),
            platform::InstanceChannel::ListenResult::kOtherCopyRunning);
  EXPECT_TRUE(second_copy.SendToRunning(""));
  EXPECT_TRUE(WaitFor([&] { return second_starts == 1; }));
  EXPECT_TRUE(guard_->Held());
  platform::AbstractSocketSignInGuard other_session(dir_.File("guard"));
  EXPECT_FALSE(other_session.Take());
}

// An offer declined earlier stays away and the sign-in goes on to the password page; "Later"
// comes back the next day.
TEST_F(SignInUpgradeTest, DeclinedOffersLetTheSignInGoOn) {
  const std::time_t now = std::time(nullptr);
  // Formats the local date offset days from now as YYYYMMDD, the form the Later date is compared
  // in.
  const auto day = [&](int offset) {
    std::time_t t = now + offset * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return std::string(text);
  };
  struct Case {
    const char* name;
    std::string later_date;
    const char* skip;
    bool offered;
  } cases[] = {
      {"later today", day(0), "", false},
      {"later yesterday", day(-1), "", true},
      {"skipped", "0", "2.0.0", false},
  };
  StartSim({{"checksum", "right"}});
  // One simulator serves every row. The cached upgrade info is forgotten on each row, so every
  // sign-in checks again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLatestUpgradeInfoForTesting();
    SetSettingString("UpgradeLaterBtnClickDate", c.later_date);
    // The Later version is 2.0.0 except in the skip row, whose "0" date goes with an empty
    // version.
    SetSettingString("UpgradeLaterBtnClickVersion", c.later_date == "0" ? "" : "2.0.0");
    SetSettingString("SkipVersion", c.skip);
    // Rows without an offer pass 0 and wait for the password page with the window idle. Then no
    // offer dialog may exist.
    CCheckUpgradeDlg* offer = ContinueToTheOffer(c.offered ? 20000 : 0);
    if (c.offered) {
      ASSERT_NE(offer, nullptr);
      continue;
    }
    ASSERT_TRUE(WaitFor([&] {
      return dialog_->Page() == LoginPage::PasswordPage && !dialog_->Busy();
    })) << PromptText().toStdString();
    EXPECT_EQ(dialog_->findChild<CCheckUpgradeDlg*>(), nullptr);
  }
}

// A store that refuses to write one key (a full disk, a locked database).
class RefusingSettings : public platform::SettingsBackend {
 public:
  // Wraps the real backend and forwards every call, except WriteString for the one key given.
  RefusingSettings(platform::SettingsBackend& real, std::string key)
      : real_(real), key_(std::move(key)) {}
  std::optional<uint32_t> ReadInteger(const std::string& k, uint32_t* e) override {
    return real_.ReadInteger(k, e);
  }
  std::optional<std::string> ReadString(const std::string& k, uint32_t* e) override {
    return real_.ReadString(k, e);
  }
  std::optional<std::string> ReadBinary(const std::string& k, uint32_t* e) override {
    return real_.ReadBinary(k, e);
  }
  uint32_t WriteInteger(const std::string& k, uint32_t v) override {
    return real_.WriteInteger(k, v);
  }
  uint32_t WriteString(const std::string& k, const std::string& v) override {
    // Only WriteString of that key is refused: it returns kRefused without writing. Batch and
    // binary writes still reach the real store.
    return k == key_ ? kRefused : real_.WriteString(k, v);
  }
  uint32_t WriteBinary(const std::string& k, const std::string& b) override {
    return real_.WriteBinary(k, b);
  }
  uint32_t WriteBatch(const std::vector<platform::SettingEntry>& entries) override {
    return real_.WriteBatch(entries);
  }
  uint32_t Remove(const std::string& k) override { return real_.Remove(k); }
  std::vector<platform::SettingEntry> List() override { return real_.List(); }
  std::string Location() const override { return real_.Location(); }

  static constexpr uint32_t kRefused = 112;  // ERROR_DISK_FULL

 private:
  platform::SettingsBackend& real_;
  std::string key_;
};

// "Skip this version" whose setting cannot be stored: the sign-in window says so with the error.
TEST_F(SignInUpgradeTest, AnUnsavedSkipIsReported) {
  StartSim({{"checksum", "right"}});
  // Wraps the settings backend that is current now, and installs the wrapper only for this test's
  // scope.
  RefusingSettings settings(*platform::CurrentPlatform().settings, "SkipVersion");
  testing::ScopedPlatform refusing(platform::Platform{.settings = &settings});
  CCheckUpgradeDlg* offer = ContinueToTheOffer();
  ASSERT_NE(offer, nullptr) << PromptText().toStdString();
  QTest::mouseClick(offer->findChild<CHyperlink*>(QString::number(CCheckUpgradeDlg::kSkipLink)),
                    Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !PromptText().isEmpty(); }));
  // The prompt is text 1479 with the refusal code filled in, and the login window is no longer
  // busy.
  EXPECT_EQ(PromptText(),
            QString::fromStdString(FormatText(Text(1479), {RefusingSettings::kRefused})));
  EXPECT_FALSE(dialog_->Busy());
}

// Cancel during a large, slow download: the bar showed the progress, the download stops at its
// next block, nothing is left in the data directory and no message appears.
TEST_F(SignInUpgradeTest, CancelDuringASlowDownloadStopsItAndLeavesNothing) {
  // 64 MiB at 256 KiB per second takes about 256 seconds, so the download is still running when
  // Cancel is pressed.
  StartSim({{"checksum", "right"}, {"size", 64 << 20}, {"bytesPerSecond", 256 << 10}});
  CCheckUpgradeDlg* offer = ContinueToTheOffer();
  ASSERT_NE(offer, nullptr) << PromptText().toStdString();
  QTest::mouseClick(offer->Button(CCheckUpgradeDlg::kUpgradeButton), Qt::LeftButton);
  CDlgDownloading* progress = OpenWindow<CDlgDownloading>(dialog_.get());
  ASSERT_NE(progress, nullptr);
  auto* bar =
      progress->findChild<CGradientProgressCtrl*>(QString::number(CDlgDownloading::kProgress));
  auto* percent = progress->findChild<QLabel*>(QString::number(CDlgDownloading::kPercent));
  // Waits until the download reports at least 1%, then fires the progress timer once so the bar
  // and label take that value. The label must read the bar's position followed by "%".
  ASSERT_TRUE(WaitFor([&] { return dialog_->Download().State().percent >= 1; }));
  ASSERT_TRUE(timers_.Fire(progress, CDlgDownloading::kTimerProgress));
  EXPECT_GE(bar->Pos(), 1);
  EXPECT_EQ(percent->text(), QString::number(bar->Pos()) + "%");
  EXPECT_TRUE(progress->Button(CDlgDownloading::kCancelButton)->isVisible());

  QTest::mouseClick(progress->Button(CDlgDownloading::kCancelButton), Qt::LeftButton);
  // The download must stop within 2 seconds with outcome kCancelled. It must also have written
  // less than 8 MiB, which would take 32 seconds at this rate.
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(dialog_->Download().Wait(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
  EXPECT_EQ(dialog_->Download().Result().outcome, InstallerDownloadOutcome::kCancelled);
  EXPECT_LT(dialog_->Download().State().written, int64_t{8} << 20);
  // Once the window is idle there is no prompt, no installer timer, no installer file and no
  // result.
  ASSERT_TRUE(WaitFor([&] { return !dialog_->Busy(); }));
  testing::ProcessEvents();
  EXPECT_EQ(PromptText(), "");
  EXPECT_FALSE(timers_.IsActive(dialog_.get(), CLoginDlg::kTimerInstaller));
  EXPECT_EQ(InstallerFiles(), std::vector<std::string>{});
  EXPECT_FALSE(result_.has_value());
}

// ---- the main window's path ----

class MainWindowUpgradeTest : public ::testing::Test {
 protected:
  // Reports a fixed path as its own executable and records each launch without running it,
  // returning 0.
  class RecordingLauncher : public platform::ProcessLauncher {
   public:
    std::string OwnExecutablePath() override { return "/opt/veltrano/bin/veltrano"; }
    int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) override {
      launches.emplace_back(path, arguments);
      return 0;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  };

  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
    ForgetLatestUpgradeInfoForTesting();
    setenv("ZORVIK_INSTALLER_MARKER", marker_.c_str(), 1);
    UseVerifiedInstallerStarter();
  }
  void TearDown() override {
    // When a window exists and the connection step is not 0, Disconnect runs on another thread.
    // WaitFor keeps the event loop turning until it completes.
    if (window_ && GetConnectionStep() != 0) {
      auto done = std::async(std::launch::async, [] {
        std::string message;
        Disconnect(&message);
      });
      (void)WaitFor([&] { return done.wait_for(0ms) == std::future_status::ready; });
    }
    // The statistics thread is given up to 15 seconds to stop before the window is destroyed.
    if (auto stats = Engine().StatisticsThread())
      (void)WaitFor([&] { return !stats->IsRunning(); }, 15000);
    testing::ProcessEvents();
    window_.reset();
    testing::ProcessEvents();
    ForgetLatestUpgradeInfoForTesting();
    unsetenv("ZORVIK_INSTALLER_MARKER");
  }

  // Starts the engine session with this upgrade answer and installs the recording launcher. It
  // then opens the main window and stores each sessionEnded reason in ended_.
  void Start(const json& upgrade) {
    ASSERT_TRUE(session_.Start([&](json& s) { s["upgrade"] = upgrade; }));
    launcher_scope_ = std::make_unique<testing::ScopedPlatform>(
        platform::Platform{.process_launcher = &launcher_});
    window_ = std::make_unique<CMainDlg>(nullptr, false);
    QObject::connect(window_.get(), &CMainDlg::sessionEnded,
                     [this](int reason) { ended_ = reason; });
    window_->show();
    testing::ProcessEvents();
  }

  CImageButton* UpgradeButton() {
    return window_->findChild<CImageButton*>(QString::number(CMainDlg::kUpgradeButton));
  }
  QString PromptText() {
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(window_.get());
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  // An offer is pending while the window's offer timer is armed; tests fire that timer to open the
  // offer.
  bool Offered() { return timers_.IsActive(window_.get(), CMainDlg::kTimerUpgradeOffer); }

  // The about page checks and the offer opens from its timer. "Later" stores 2.0.0, and a periodic
  // check re-arms without offering again. Optionally a verified installer is placed, then the
  // button reopens the offer and Upgrade is clicked.
  void AcceptOfferFromTheAboutPage(bool installer_there) {
    Start(UpgradeSection({{"checksum", "right"}}));
    window_->ShowPage(CMainDlg::kPageAbout);
    ASSERT_TRUE(WaitFor([&] { return Offered(); }));
    EXPECT_TRUE(window_->UpgradeBadgeShown());
    ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerUpgradeOffer));
    CCheckUpgradeDlg* offer = OpenWindow<CCheckUpgradeDlg>(window_.get());
    ASSERT_NE(offer, nullptr);
    QTest::mouseClick(offer->Button(CCheckUpgradeDlg::kLaterButton), Qt::LeftButton);
    // 30 * 60000 ms is 1800000 ms, the check period after "Later".
    EXPECT_EQ(timers_.Period(window_.get(), CMainDlg::kTimerUpgradeCheck), 30 * 60000);
    EXPECT_EQ(GetSettingString("UpgradeLaterBtnClickVersion"), "2.0.0");
    // The periodic check: the same version after "Later" is not offered again in this run.
    ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerUpgradeCheck));
    ASSERT_TRUE(
        WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerUpgradeCheck); }));
    EXPECT_FALSE(Offered());
    EXPECT_TRUE(UpgradeButton()->isEnabled());

    // The installer is fetched and verified from the URL and checksum cached by the window's
    // check, so the Upgrade click below finds it on disk.
    if (installer_there) {
      const std::optional<UpgradeInfo> info = LatestUpgradeInfo();
      ASSERT_TRUE(info.has_value());
      InstallerDownload download;
      ASSERT_EQ(download.Start(info->url, info->checksum),
                InstallerDownload::StartResult::kStarted);
      ASSERT_TRUE(download.Wait(30s));
      ASSERT_EQ(download.Result().outcome, InstallerDownloadOutcome::kVerified);
    }
    QTest::mouseClick(UpgradeButton(), Qt::LeftButton);
    offer = OpenWindow<CCheckUpgradeDlg>(window_.get());
    ASSERT_NE(offer, nullptr);
    QTest::mouseClick(offer->Button(CCheckUpgradeDlg::kUpgradeButton), Qt::LeftButton);
  }

  testing::TempDir dir_;
  std::string marker_ = dir_.File("installer-ran");
  ManualUiTimers timers_;
  testing::EngineSession session_;
  RecordingLauncher launcher_;
  std::unique_ptr<testing::ScopedPlatform> launcher_scope_;
  std::unique_ptr<CMainDlg> window_;
  std::optional<int> ended_;
};

// A forced upgrade offered while connected: the connection is cancelled before the offer shows,
// the offer has no "Later", and closing it logs out and relaunches.
TEST_F(MainWindowUpgradeTest, ForcedUpgradeWhileConnectedCancelsTheConnectionFirst) {
  // The window is connected before the startup timer fires, so the check's answer arrives while
  // connected.
  Start(UpgradeSection({{"checksum", "right"}}, "1.5.0"));
  QTest::mouseClick(window_->findChild<CImageButton*>(QString::number(CMainDlg::kConnectButton)),
                    Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Connected; }))
      << PromptText().toStdString();

  // One second after the window opened: the first check.
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerStartup));
  ASSERT_TRUE(WaitFor([&] { return Offered(); }));
  EXPECT_EQ(UpgradeButton()->text(), "Upgrade to 2.0.0");
  EXPECT_TRUE(UpgradeButton()->isEnabled());
  EXPECT_TRUE(window_->UpgradeBadgeShown());
  // The offer timer is armed with a 1 ms period.
  EXPECT_EQ(timers_.Period(window_.get(), CMainDlg::kTimerUpgradeOffer), 1);

  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerUpgradeOffer));
  // Firing the offer timer moves the step off Connected before the offer dialog is looked up.
  EXPECT_NE(window_->Step(), ConnectionStep::Connected);  // cancelled before the offer opens
  CCheckUpgradeDlg* offer = OpenWindow<CCheckUpgradeDlg>(window_.get());
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->Forced());
  EXPECT_EQ(offer->Button(CCheckUpgradeDlg::kLaterButton), nullptr);
  EXPECT_EQ(offer->findChild<QLabel*>(QString::number(CCheckUpgradeDlg::kWarningText))->text(),
            UiText(1476));
  // The disconnect finishes while the offer stays open, and no session end is reported.
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Disconnected; }));
  EXPECT_FALSE(ended_.has_value());  // the session goes on without its tunnel
  QTest::keyClick(offer, Qt::Key_Escape);
  EXPECT_TRUE(offer->isVisible());

  // Closing the forced offer ends the session with reason 1. It makes exactly one launch, whose
  // only argument is "-logout", and the demo installer does not run.
  QTest::mouseClick(offer->CaptionButton(kCommandCancel), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return ended_.has_value(); }));
  EXPECT_EQ(*ended_, 1);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].second, std::vector<std::string>{"-logout"});
  EXPECT_EQ(ReadFile(marker_), "");
}

// The about page checks; the offer opens from timer 1004; "Later" re-arms the periodic check
// with the server's period raised to 30 minutes; the button opens the offer again, and an
// accepted offer ends the session only for a verified installer.
TEST_F(MainWindowUpgradeTest, AcceptedOfferWithTheVerifiedInstallerEndsTheSessionAndStartsIt) {
  // ASSERT_NO_FATAL_FAILURE stops this test when an assertion failed inside the helper, because a
  // fatal failure there returns only from the helper.
  ASSERT_NO_FATAL_FAILURE(AcceptOfferFromTheAboutPage(true));
  ASSERT_TRUE(WaitFor([&] { return ended_.has_value(); }));
  // An accepted offer with the verified installer ends the session with reason 2 and runs the
  // installer, with no launch of the program.
  EXPECT_EQ(*ended_, 2);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(marker_).empty(); }, 10000));
  EXPECT_EQ(ReadFile(marker_).rfind("zorvik demo installer 2.0.0\n", 0), 0u);
  EXPECT_TRUE(launcher_.launches.empty());
}

TEST_F(MainWindowUpgradeTest, AcceptedOfferWithoutAnInstallerSaysSoThenASkipDropsTheBadge) {
  ASSERT_NO_FATAL_FAILURE(AcceptOfferFromTheAboutPage(false));
  // Without a verified installer on disk, text 1598 shows and the session goes on.
  EXPECT_EQ(PromptText(), UiText(1598));
  testing::ProcessEvents();
  EXPECT_FALSE(ended_.has_value());
  EXPECT_EQ(ReadFile(marker_), "");

  // Skipped from the button: still available, without the red dot.
  EXPECT_TRUE(window_->UpgradeBadgeShown());
  QTest::mouseClick(UpgradeButton(), Qt::LeftButton);
  CCheckUpgradeDlg* offer = OpenWindow<CCheckUpgradeDlg>(window_.get());
  ASSERT_NE(offer, nullptr);
  QTest::mouseClick(offer->findChild<CHyperlink*>(QString::number(CCheckUpgradeDlg::kSkipLink)),
                    Qt::LeftButton);
  // The skip stores SkipVersion and removes only the badge; the button keeps its caption and stays
  // enabled.
  EXPECT_EQ(GetSettingString("SkipVersion"), "2.0.0");
  EXPECT_TRUE(UpgradeButton()->isEnabled());
  EXPECT_EQ(UpgradeButton()->text(), "Upgrade to 2.0.0");
  EXPECT_FALSE(window_->UpgradeBadgeShown());
}

// Every visit of the about page checks: a version published after the first check is offered at
// the next visit, not only after the checking period.
TEST_F(MainWindowUpgradeTest, EachVisitOfTheAboutPageChecksAgain) {
  const std::string path = "/s/mobile/v1/upgrade";
  ASSERT_TRUE(session_.Start([&](json& s) {
    s["upgrade"] = UpgradeSection({{"checksum", "right"}});
    // The first check still finds the version before.
    const json first = {{"code", 0},
                        {"version", "1.9.0"},
                        {"minVersion", "1.0.0"},
                        {"checkingPeriod", 600},
                        {"url", "https://127.0.0.1:9/setup.exe"},
                        {"checksum", "0123456789abcdef0123456789abcdef"}};
    // The fault answers the first request to the upgrade path with the 1.9.0 body. Later requests
    // get the 2.0.0 upgrade answer.
    s["faults"][path] = {{"times", 1}, {"body", first.dump()}};
  }));
  window_ = std::make_unique<CMainDlg>(nullptr, false);
  window_->show();
  // Going Home and then pressing the settings caption button must land on the about page.
  const auto visit_about = [&] {
    QTest::mouseClick(window_->findChild<CImageButton*>(QString::number(CMainDlg::kNavHome)),
                      Qt::LeftButton);
    QTest::mouseClick(window_->CaptionButton(kCommandSettings), Qt::LeftButton);
    ASSERT_EQ(window_->CurrentPage(), CMainDlg::kPageAbout);
  };
  visit_about();
  ASSERT_TRUE(WaitFor([&] { return UpgradeButton()->text() == "Upgrade to 1.9.0"; }))
      << UpgradeButton()->text().toStdString();
  // One request after the first visit; the second visit must make another.
  ASSERT_EQ(session_.RequestsTo(path).size(), 1u);

  visit_about();
  ASSERT_TRUE(WaitFor([&] { return UpgradeButton()->text() == "Upgrade to 2.0.0"; }))
      << UpgradeButton()->text().toStdString();
  EXPECT_EQ(session_.RequestsTo(path).size(), 2u);
  EXPECT_TRUE(Offered());
}

// "DisableUpgrade": the window never asks, and the about page says there is nothing to install.
TEST_F(MainWindowUpgradeTest, DisabledUpgradeNeverChecks) {
  Start(UpgradeSection({{"checksum", "right"}}));
  // The setting is stored after the window opened but before the startup timer fires, so the first
  // check already sees it.
  SetSettingInt("DisableUpgrade", 1);
  const size_t checks = session_.RequestsTo("/s/mobile/v1/upgrade").size();
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerStartup));
  window_->ShowPage(CMainDlg::kPageAbout);
  // A check would have been answered well within this.
  EXPECT_FALSE(WaitFor(
      [&] { return Offered() || session_.RequestsTo("/s/mobile/v1/upgrade").size() > checks; },
      3000));
  EXPECT_FALSE(timers_.IsActive(window_.get(), CMainDlg::kTimerUpgradeCheck));
  // The button shows text 1242, disabled, and no badge.
  EXPECT_EQ(UpgradeButton()->text(), UiText(1242));
  EXPECT_FALSE(UpgradeButton()->isEnabled());
  EXPECT_FALSE(window_->UpgradeBadgeShown());
}

}  // namespace
}  // namespace veltrano::ui
