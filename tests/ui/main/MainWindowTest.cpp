// The main window against a real zorvik-sim and the simulated dispatch process, driven through
// its widgets: connect, rates and elapsed time, disconnect, a lost tunnel, a kick-off that ends
// the session with a relaunch, a failed connect with its automatic retry and the retry panel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <future>
#include <nlohmann/json.hpp>

#include "EngineSession.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "api/EngineApi.h"
#include "engine/EngineState.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/prompts/CDlgChangePassSure.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineSession;
using testing::ManualUiTimers;

constexpr char kConnectPath[] = "/api/mobile/v2/connect";
constexpr char kDisconnectPath[] = "/api/mobile/v2/disconnect";

class RecordingLauncher : public platform::ProcessLauncher {
 public:
  std::string OwnExecutablePath() override { return "/opt/veltrano/bin/veltrano"; }
  int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) override {
    launches.emplace_back(path, arguments);
    return 0;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
  }

  void TearDown() override {
    // The session ends before the window goes, so no worker waits for it.
    if (window_ && GetConnectionStep() != 0) {
      auto done = std::async(std::launch::async, [] {
        std::string message;
        Disconnect(&message);
      });
      (void)QTest::qWaitFor([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30000);
    }
    if (auto stats = Engine().StatisticsThread())
      (void)QTest::qWaitFor([&] { return !stats->IsRunning(); }, 15000);
    testing::ProcessEvents();
    window_.reset();
    testing::ProcessEvents();
  }

  void Start(const std::function<void(json&)>& edit = nullptr) {
    ASSERT_TRUE(session_.Start(edit));
    launcher_scope_ = std::make_unique<testing::ScopedPlatform>(
        platform::Platform{.process_launcher = &launcher_});
    window_ = std::make_unique<CMainDlg>(nullptr, false);
    // Samples two seconds apart, whatever the machine's speed.
    window_->SetRateClock([this] { return rate_clock_ += 2000; });
    window_->show();
    testing::ProcessEvents();
  }

  template <typename T>
  T* Find(int id) {
    return window_->findChild<T*>(QString::number(id));
  }
  QString Text(int id) { return Find<QLabel>(id)->text(); }
  CImageButton* ConnectButton() { return Find<CImageButton>(CMainDlg::kConnectButton); }
  void ClickConnect() { QTest::mouseClick(ConnectButton(), Qt::LeftButton); }
  bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
    return QTest::qWaitFor(condition, ms);
  }
  bool WaitForStep(ConnectionStep step) {
    return WaitFor([&] { return window_->Step() == step; });
  }
  QString PromptText() {
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(window_.get());
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  size_t Connects() { return session_.RequestsTo(kConnectPath).size(); }
  // Clicks `button` of the open modal prompt of type T.
  template <typename T>
  bool AnswerPrompt(int button) {
    T* prompt = nullptr;
    if (!WaitFor([&] { return (prompt = window_->findChild<T*>()) && prompt->isVisible(); }, 5000))
      return false;
    QTest::mouseClick(prompt->Button(button), Qt::LeftButton);
    return true;
  }
  void ConnectThroughTheButton() {
    ClickConnect();
    ASSERT_EQ(window_->Step(), ConnectionStep::Connecting);
    ASSERT_TRUE(WaitForStep(ConnectionStep::Connected)) << PromptText().toStdString();
  }

  ManualUiTimers timers_;
  EngineSession session_;
  RecordingLauncher launcher_;
  std::unique_ptr<testing::ScopedPlatform> launcher_scope_;
  std::unique_ptr<CMainDlg> window_;
  int64_t rate_clock_ = 1000000;
};

TEST_F(MainWindowTest, ConnectShowsRatesAndElapsedTimeThenDisconnectTellsTheOrchestrator) {
  Start();
  EXPECT_EQ(ConnectButton()->text(), UiText(176));
  EXPECT_EQ(Text(CMainDlg::kReceiveValue), "--");

  ClickConnect();
  EXPECT_EQ(ConnectButton()->text(), UiText(177));
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerAnimation));
  EXPECT_EQ(ConnectButton()->text(), UiText(177) + ".");
  ASSERT_TRUE(WaitForStep(ConnectionStep::Connected)) << PromptText().toStdString();
  EXPECT_FALSE(timers_.IsActive(window_.get(), CMainDlg::kTimerAnimation));
  EXPECT_FALSE(timers_.IsActive(window_.get(), CMainDlg::kTimerConnectWatchdog));
  EXPECT_EQ(ConnectButton()->text(), UiText(200));
  EXPECT_EQ(window_->Tray()->IconId(), CMainTray::kIconNormal);
  EXPECT_EQ(window_->Tray()->Tip(), "ZORVIK " + UiText(286));
  EXPECT_EQ(Find<CChronometer>(CMainDlg::kElapsed)->Text(), "00:00:00");

  // The dispatch's counters grow: the second sample onwards shows rates in both directions.
  ASSERT_TRUE(WaitFor([&] {
    return Text(CMainDlg::kSendValue) != "0.0" && Text(CMainDlg::kReceiveValue) != "0.0";
  })) << Text(CMainDlg::kSendValue).toStdString();
  EXPECT_NE(Text(CMainDlg::kSendUnit), "");
  auto* elapsed = Find<CChronometer>(CMainDlg::kElapsed);
  ASSERT_TRUE(elapsed->isVisible());
  const int64_t before = elapsed->Elapsed();
  ASSERT_TRUE(WaitFor(
      [&] {
        timers_.Fire(elapsed, CChronometer::kTimerTick);
        return elapsed->Elapsed() > before;
      },
      5000));
  EXPECT_EQ(elapsed->Text(), CChronometer::ElapsedText(elapsed->Elapsed(), false));

  ClickConnect();
  ASSERT_TRUE(AnswerPrompt<CDlgStopPrompt>(CMessageDlgBase::kResultOk));
  EXPECT_EQ(window_->Step(), ConnectionStep::Disconnecting);
  EXPECT_FALSE(ConnectButton()->isEnabled());
  ASSERT_TRUE(WaitForStep(ConnectionStep::Disconnected));
  EXPECT_EQ(ConnectButton()->text(), UiText(176));
  EXPECT_EQ(Text(CMainDlg::kReceiveValue), "--");
  EXPECT_FALSE(elapsed->isVisible());
  EXPECT_EQ(session_.RequestsTo(kDisconnectPath).size(), 1u);
  EXPECT_EQ(Connects(), 1u);
}

TEST_F(MainWindowTest, ALostTunnelReconnects) {
  Start();
  ConnectThroughTheButton();
  ASSERT_EQ(session_.dispatch().Control("fail"), 0);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() != ConnectionStep::Connected; }));
  ASSERT_EQ(session_.dispatch().Control("answer"), 0);
  EXPECT_TRUE(WaitFor([&] { return PromptText() == UiText(287) || Connects() >= 2; }));
  ASSERT_TRUE(WaitFor([&] {
    return Connects() >= 2 && window_->Step() == ConnectionStep::Connected;
  })) << PromptText().toStdString();
  EXPECT_EQ(session_.RequestsTo(kDisconnectPath).size(), 1u);
}

TEST_F(MainWindowTest, AKickOffEndsTheSessionWithTheKickOffRelaunch) {
  Start([](json& scenario) {
    scenario["heartbeat"]["10086"] = {
        {"script",
         json::array(
             {{{"at", 2},
               {"status", 401},
               {"body", {{"code", 401}, {"message", "Removed"}, {"invalidReasonCode", 3}}}}})},
        {"perConnect", true}};
  });
  std::optional<int> ended;
  QObject::connect(window_.get(), &CMainDlg::sessionEnded, [&](int reason) { ended = reason; });
  ConnectThroughTheButton();
  ASSERT_TRUE(WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerKickedOff); }));
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerKickedOff));
  ASSERT_TRUE(AnswerPrompt<CDlgPasswordResetOk>(CMessageDlgBase::kResultOk));
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 14);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].first, "/opt/veltrano/bin/veltrano");
  EXPECT_EQ(launcher_.launches[0].second, (std::vector<std::string>{"-logout", "-kickoff"}));
  EXPECT_EQ(window_->Step(), ConnectionStep::Disconnected);
  EXPECT_EQ(Connects(), 1u);
}

// A requirement stored by an earlier session is checked as soon as the window opens: a missing
// program ends the session with the relaunch that names it.
TEST_F(MainWindowTest, AStoredProcessRequirementIsEnforcedFromTheStart) {
  ASSERT_TRUE(session_.Start(nullptr));
  SetSettingString("ProcessList", "zorvik-required-agent");
  launcher_scope_ =
      std::make_unique<testing::ScopedPlatform>(platform::Platform{.process_launcher = &launcher_});
  window_ = std::make_unique<CMainDlg>(nullptr, false);
  std::optional<int> ended;
  QObject::connect(window_.get(), &CMainDlg::sessionEnded, [&](int reason) { ended = reason; });
  window_->show();
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 6);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  const std::vector<std::string>& args = launcher_.launches[0].second;
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "-logout");
  EXPECT_EQ(args[1], "-noprocess");
  SetSettingString("ProcessList", "");
}

// The settings page changes the password: its own checks first, the orchestrator's refusal in
// the message bar, then the change ends the session and the program starts again signed out.
TEST_F(MainWindowTest, ChangingThePasswordOnTheSettingsPageEndsTheSession) {
  Start();
  std::optional<int> ended;
  QObject::connect(window_.get(), &CMainDlg::sessionEnded, [&](int reason) { ended = reason; });
  window_->ShowPage(CMainDlg::kPageSettings);
  CSubDlgSetting* page = window_->SettingsPage();
  ASSERT_TRUE(page->PasswordSectionShown());
  QTest::mouseClick(Find<QAbstractButton>(CSubDlgSetting::kPasswordHeader), Qt::LeftButton);
  auto* save = Find<CImageButton>(CSubDlgSetting::kPasswordSave);
  ASSERT_TRUE(save->isVisible());
  EXPECT_FALSE(save->isEnabled()) << "three empty fields";
  auto fill = [&](const QString& old_password, const QString& new_password,
                  const QString& confirmation) {
    const QString texts[3] = {old_password, new_password, confirmation};
    const int ids[3] = {CSubDlgSetting::kOldPassword, CSubDlgSetting::kNewPassword,
                        CSubDlgSetting::kConfirmPassword};
    for (int i = 0; i < 3; ++i) {
      CImageEdit* field = Find<CImageEdit>(ids[i]);
      field->setFocus();
      field->selectAll();
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClicks(field, texts[i]);
    }
    testing::ProcessEvents();
  };
  const std::string path = "/api/mobile/v2/resetpassword";

  fill(QStringLiteral("Alice#2024"), QStringLiteral("Alice#2025"), QStringLiteral("alice#2025"));
  ASSERT_TRUE(save->isEnabled());
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(PromptText().toStdString(), LoadNumberedText(583).value_or("?"))
      << "a confirmation differing in case only";
  EXPECT_TRUE(session_.RequestsTo(path).empty());

  fill(QStringLiteral("Wrong#2024"), QStringLiteral("Alice#2025"), QStringLiteral("Alice#2025"));
  QTest::keyClick(Find<CImageEdit>(CSubDlgSetting::kConfirmPassword), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return PromptText().contains(QLatin1String("old password")); }))
      << PromptText().toStdString();
  EXPECT_EQ(CDlgTopPrompt::Current(window_.get())->kind(), CDlgTopPrompt::kError);
  EXPECT_FALSE(ended.has_value());

  fill(QStringLiteral("Alice#2024"), QStringLiteral("Alice#2025"), QStringLiteral("Alice#2025"));
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(
      WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerPasswordChanged); }));
  EXPECT_EQ(session_.RequestsTo(path).size(), 2u);
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerPasswordChanged));
  ASSERT_TRUE(AnswerPrompt<CDlgChangePassSure>(CMessageDlgBase::kResultOk));
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 7);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].second, (std::vector<std::string>{"-logout", "-changepass"}));
}

TEST_F(MainWindowTest, AFailedConnectIsRetriedOnceThenTheRetryPanelRetries) {
  Start([](json& scenario) {
    scenario["faults"][kConnectPath] = {{"status", 503}, {"times", 100}};
  });
  // Out of the way: there is no tray here, so the close box minimises.
  QTest::mouseClick(window_->CaptionButton(kCommandCancel), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window_->isMinimized(); }, 5000));
  EXPECT_FALSE(window_->Tray()->Available());

  ClickConnect();
  ASSERT_TRUE(
      WaitFor([&] { return Connects() >= 2 && window_->Step() == ConnectionStep::Disconnected; }));
  EXPECT_EQ(window_->AutomaticRetries(), 1);
  EXPECT_FALSE(PromptText().isEmpty());
  ASSERT_NE(window_->RetryPanel(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return window_->RetryPanel()->isVisible(); }, 5000));
  EXPECT_EQ(Connects(), 2u);

  QTest::mouseClick(window_->RetryPanel()->RetryButton(), Qt::LeftButton);
  ASSERT_TRUE(
      WaitFor([&] { return Connects() >= 4 && window_->Step() == ConnectionStep::Disconnected; }));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());  // a retry the user asked for brings the window back
}

}  // namespace
}  // namespace veltrano::ui
