// The main window against a real zorvik-sim and the simulated dispatch process, driven through
// its widgets: connect, rates and elapsed time, disconnect, a lost tunnel, a kick-off that ends
// the session with a relaunch, a failed connect with its automatic retry and the retry panel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <future>
#include <nlohmann/json.hpp>

#include "EngineSession.h"
#include "OrchestratorPaths.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "api/EngineApi.h"
#include "auth/ChangePassword.h"
#include "engine/EngineState.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinServiceControl.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/notices/CDlgOrchUpgradeNotice.h"
#include "ui/prompts/CDlgChangePassSure.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using testing::kConnectPath;
using testing::kDisconnectPath;

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineSession;
using testing::ManualUiTimers;

// Installed as the platform's process launcher in Start, it only records each relaunch the window
// asks for, so tests can check the path and arguments without any program being started.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  // A fixed path, so the kick-off test can compare the relaunch's path with this exact string.
  std::string OwnExecutablePath() override { return "/opt/veltrano/bin/veltrano"; }
  // Appends the call's path and arguments in call order and reports 0; tests read launches[0] as
  // the first relaunch.
  int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) override {
    launches.emplace_back(path, arguments);
    return 0;
  }
  // One entry per Launch call, as (path, arguments), oldest first.
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
};

// Each test starts the simulated orchestrator session, installs the recording launcher and then
// opens CMainDlg; TearDown undoes this in reverse, ending the connection before the window is
// destroyed.
class MainWindowTest : public ::testing::Test {
 protected:
  // The UI language and the "en" message module are chosen before any window exists, so UiText and
  // the literal English texts compared below come from the same set.
  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
  }

  void TearDown() override {
    // The session ends before the window goes, so no worker waits for it.
    if (window_ && GetConnectionStep() != 0) {
      // Disconnect runs on another thread while qWaitFor keeps the window's events handled; if the
      // 30 s run out, the std::async future's destructor at the end of this block still waits for
      // Disconnect to return.
      auto done = std::async(std::launch::async, [] {
        std::string message;
        Disconnect(&message);
      });
      (void)QTest::qWaitFor([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30000);
    }
    // If a statistics thread exists, up to 15 s are given for it to stop, so it does not outlive
    // the window it reports to.
    if (auto stats = Engine().StatisticsThread())
      (void)QTest::qWaitFor([&] { return !stats->IsRunning(); }, 15000);
    // Events queued for the window are handled while it still exists, and those queued by its
    // destruction are handled after the reset.
    testing::ProcessEvents();
    window_.reset();
    testing::ProcessEvents();
  }

  // `edit`, when given, changes the scenario JSON before the simulated session starts; tests use
  // it to script faults, heartbeats and notices.
  void Start(const std::function<void(json&)>& edit = nullptr) {
    ASSERT_TRUE(session_.Start(edit));
    // The launcher scope is installed before the window is built, so any relaunch the window makes
    // goes to launcher_; it lasts until the fixture is destroyed.
    launcher_scope_ = std::make_unique<testing::ScopedPlatform>(
        platform::Platform{.process_launcher = &launcher_});
    window_ = std::make_unique<CMainDlg>(nullptr, false);
    // Samples two seconds apart, whatever the machine's speed.
    window_->SetRateClock([this] { return rate_clock_ += 2000; });
    window_->show();
    testing::ProcessEvents();
  }

  // Child widgets are found by their control id written in decimal, so id 42 is the object named
  // "42"; findChild gives null when no child of type T has that name.
  template <typename T>
  T* Find(int id) {
    return window_->findChild<T*>(QString::number(id));
  }
  QString Text(int id) { return Find<QLabel>(id)->text(); }
  CImageButton* ConnectButton() { return Find<CImageButton>(CMainDlg::kConnectButton); }
  void ClickConnect() { QTest::mouseClick(ConnectButton(), Qt::LeftButton); }
  // qWaitFor handles events between checks and returns the condition's last result, so a false
  // here means the time ran out.
  bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
    return QTest::qWaitFor(condition, ms);
  }
  bool WaitForStep(ConnectionStep step) {
    return WaitFor([&] { return window_->Step() == step; });
  }
  // The window's current message bar, with line breaks removed so multi-line texts compare as one
  // string; empty when no bar is shown.
  QString PromptText() {
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(window_.get());
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  // Counts every request the simulated orchestrator received on the connect path in this session,
  // automatic and manual retries included.
  size_t Connects() { return session_.RequestsTo(kConnectPath).size(); }
  // Clears the message bar, so a later PromptText shows only what a later failure writes.
  void CloseBar() {
    window_->CloseMessageBar();
    testing::ProcessEvents();
  }
  // Clicks `button` of the open modal prompt of type T.
  template <typename T>
  bool AnswerPrompt(int button) {
    // `prompt` is assigned inside the wait, so after a true wait it points to the visible prompt;
    // after 5 s without one, nothing is clicked and false is returned.
    T* prompt = nullptr;
    if (!WaitFor([&] { return (prompt = window_->findChild<T*>()) && prompt->isVisible(); }, 5000))
      return false;
    QTest::mouseClick(prompt->Button(button), Qt::LeftButton);
    return true;
  }
  // The step must already be Connecting when the click returns; reaching Connected may take up to
  // 30 s, and a failure prints the message bar's text.
  void ConnectThroughTheButton() {
    ClickConnect();
    ASSERT_EQ(window_->Step(), ConnectionStep::Connecting);
    ASSERT_TRUE(WaitForStep(ConnectionStep::Connected)) << PromptText().toStdString();
  }

  // Lets tests check and fire the window's timers by id, so timed steps run when the test chooses.
  ManualUiTimers timers_;
  EngineSession session_;
  RecordingLauncher launcher_;
  // Declared after launcher_, so the scope is destroyed before the launcher it installed.
  std::unique_ptr<testing::ScopedPlatform> launcher_scope_;
  std::unique_ptr<CMainDlg> window_;
  int64_t rate_clock_ = 1000000;
};

TEST_F(MainWindowTest, ConnectShowsRatesAndElapsedTimeThenDisconnectTellsTheOrchestrator) {
  Start();
  // Before any connect, the button shows text 176 and the receive rate shows "--".
  EXPECT_EQ(ConnectButton()->text(), UiText(176));
  EXPECT_EQ(Text(CMainDlg::kReceiveValue), "--");

  ClickConnect();
  EXPECT_EQ(ConnectButton()->text(), UiText(177));
  // One animation tick appends one dot to the connecting text 177.
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerAnimation));
  EXPECT_EQ(ConnectButton()->text(), UiText(177) + ".");
  ASSERT_TRUE(WaitForStep(ConnectionStep::Connected)) << PromptText().toStdString();
  // Once connected, both the animation and the connect watchdog timers are stopped.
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
  // Each pass fires the tick timer by hand; the loop ends as soon as Elapsed has grown past the
  // value read before, or after 5 s.
  const int64_t before = elapsed->Elapsed();
  ASSERT_TRUE(WaitFor(
      [&] {
        timers_.Fire(elapsed, CChronometer::kTimerTick);
        return elapsed->Elapsed() > before;
      },
      5000));
  // The shown text is exactly what ElapsedText makes of the current value with false.
  EXPECT_EQ(elapsed->Text(), CChronometer::ElapsedText(elapsed->Elapsed(), false));

  // Clicking while connected opens a stop prompt; its OK starts the disconnect, during which the
  // button is disabled.
  ClickConnect();
  ASSERT_TRUE(AnswerPrompt<CDlgStopPrompt>(CMessageDlgBase::kResultOk));
  EXPECT_EQ(window_->Step(), ConnectionStep::Disconnecting);
  EXPECT_FALSE(ConnectButton()->isEnabled());
  ASSERT_TRUE(WaitForStep(ConnectionStep::Disconnected));
  EXPECT_EQ(ConnectButton()->text(), UiText(176));
  EXPECT_EQ(Text(CMainDlg::kReceiveValue), "--");
  EXPECT_FALSE(elapsed->isVisible());
  // One disconnect request and still one connect request: a requested disconnect does not
  // reconnect.
  EXPECT_EQ(session_.RequestsTo(kDisconnectPath).size(), 1u);
  EXPECT_EQ(Connects(), 1u);
}

TEST_F(MainWindowTest, ALostTunnelReconnects) {
  Start();
  ConnectThroughTheButton();
  // The dispatch control "fail" breaks the connected tunnel; the wait then sees the step leave
  // Connected before "answer" is sent.
  ASSERT_EQ(session_.dispatch().Control("fail"), 0);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() != ConnectionStep::Connected; }));
  ASSERT_EQ(session_.dispatch().Control("answer"), 0);
  // Either text 287 is shown or a second connect request has already gone out, whichever the test
  // sees first.
  EXPECT_TRUE(WaitFor([&] { return PromptText() == UiText(287) || Connects() >= 2; }));
  // Recovery means a second connect request and the Connected step again, with one disconnect
  // request by the end.
  ASSERT_TRUE(WaitFor([&] {
    return Connects() >= 2 && window_->Step() == ConnectionStep::Connected;
  })) << PromptText().toStdString();
  EXPECT_EQ(session_.RequestsTo(kDisconnectPath).size(), 1u);
}

TEST_F(MainWindowTest, AKickOffEndsTheSessionWithTheKickOffRelaunch) {
  // The heartbeat script for "10086" answers 401 with invalidReasonCode 3, and "perConnect" set to
  // true.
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
  // The kick-off is acted on only when its timer fires, so the test waits for it to be armed and
  // fires it itself.
  ASSERT_TRUE(WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerKickedOff); }));
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerKickedOff));
  ASSERT_TRUE(AnswerPrompt<CDlgPasswordResetOk>(CMessageDlgBase::kResultOk));
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  // Reason 14 ends the session, and the relaunch carries -logout and -kickoff, with no further
  // connect request.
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
  // The requirement is stored before the window is built, so it is checked from the window's
  // start, without any connect.
  SetSettingString("ProcessList", "zorvik-required-agent");
  launcher_scope_ =
      std::make_unique<testing::ScopedPlatform>(platform::Platform{.process_launcher = &launcher_});
  window_ = std::make_unique<CMainDlg>(nullptr, false);
  std::optional<int> ended;
  QObject::connect(window_.get(), &CMainDlg::sessionEnded, [&](int reason) { ended = reason; });
  window_->show();
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  // Reason 6, with -logout and -noprocess as the relaunch's first two arguments; further arguments
  // are not checked.
  EXPECT_EQ(*ended, 6);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  const std::vector<std::string>& args = launcher_.launches[0].second;
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "-logout");
  EXPECT_EQ(args[1], "-noprocess");
  // The stored list is emptied so the requirement does not reach later tests.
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
  // Save stays disabled while all three fields are empty.
  EXPECT_FALSE(save->isEnabled()) << "three empty fields";
  // Each field is focused, fully selected and cleared with one Backspace before the new text is
  // typed, so earlier input never remains; events are handled once after all three.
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

  // A confirmation that differs only in case still enables Save, but the click shows text 583 and
  // sends no request to the orchestrator.
  fill(QStringLiteral("Alice#2024"), QStringLiteral("Alice#2025"), QStringLiteral("alice#2025"));
  ASSERT_TRUE(save->isEnabled());
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(PromptText().toStdString(), LoadNumberedText(583).value_or("?"))
      << "a confirmation differing in case only";
  EXPECT_TRUE(session_.RequestsTo(path).empty());

  fill(QStringLiteral("Wrong#2024"), QStringLiteral("Alice#2025"), QStringLiteral("Alice#2025"));
  // Return in the confirmation field submits like Save; the wrong old password is refused by the
  // orchestrator, shown as an error bar, and the session goes on.
  QTest::keyClick(Find<CImageEdit>(CSubDlgSetting::kConfirmPassword), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return PromptText().contains(QLatin1String("old password")); }))
      << PromptText().toStdString();
  EXPECT_EQ(CDlgTopPrompt::Current(window_.get())->kind(), CDlgTopPrompt::kError);
  EXPECT_FALSE(ended.has_value());

  fill(QStringLiteral("Alice#2024"), QStringLiteral("Alice#2025"), QStringLiteral("Alice#2025"));
  QTest::mouseClick(save, Qt::LeftButton);
  // The accepted change arms a timer; by then two requests reached the orchestrator, the refused
  // one and this one.
  ASSERT_TRUE(
      WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerPasswordChanged); }));
  EXPECT_EQ(session_.RequestsTo(path).size(), 2u);
  // Firing the timer opens the confirmation; its OK ends the session with reason 7 and a relaunch
  // with -logout and -changepass.
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerPasswordChanged));
  ASSERT_TRUE(AnswerPrompt<CDlgChangePassSure>(CMessageDlgBase::kResultOk));
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 7);
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].second, (std::vector<std::string>{"-logout", "-changepass"}));
}

TEST_F(MainWindowTest, AFailedConnectIsRetriedOnceThenTheRetryPanelRetries) {
  Start([](json& scenario) {
    // Every connect request is answered 503, 100 times over, more than this test makes.
    scenario["faults"][kConnectPath] = {{"status", 503}, {"times", 100}};
  });
  // Out of the way: there is no tray here, so the close box minimises.
  QTest::mouseClick(window_->CaptionButton(kCommandCancel), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window_->isMinimized(); }, 5000));
  EXPECT_FALSE(window_->Tray()->Available());

  ClickConnect();
  // One click makes two connect requests, the first try and one automatic retry, before the step
  // settles on Disconnected and the retry panel appears.
  ASSERT_TRUE(
      WaitFor([&] { return Connects() >= 2 && window_->Step() == ConnectionStep::Disconnected; }));
  EXPECT_EQ(window_->AutomaticRetries(), 1);
  EXPECT_FALSE(PromptText().isEmpty());
  ASSERT_NE(window_->RetryPanel(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return window_->RetryPanel()->isVisible(); }, 5000));
  EXPECT_EQ(Connects(), 2u);

  // A retry from the panel again makes a try and its automatic retry, so at least four requests,
  // and it restores the minimised window.
  QTest::mouseClick(window_->RetryPanel()->RetryButton(), Qt::LeftButton);
  ASSERT_TRUE(
      WaitFor([&] { return Connects() >= 4 && window_->Step() == ConnectionStep::Disconnected; }));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());  // a retry the user asked for brings the window back
}

// A dial that fails shows text 219 with what the dialer or the system says about the code, or
// ends at the code when nothing is known of it; 1062 on the older systems first offers the
// helper service's repair of a stopped service, once.
TEST_F(MainWindowTest, FailedDialsSayWhatTheDialerOrTheSystemKnowsAndAStoppedServiceIsRepaired) {
  // The older-system facts and the stopped RasMan service are built here but take effect only when
  // older_system is filled in below.
  platform::StandinWindowsFacts windows6(platform::StandinWindowsConfig{.major = 6, .minor = 1});
  platform::StandinServiceControl services;
  services.SetService("RasMan", {.state = platform::ServiceState::Stopped});
  std::optional<testing::ScopedPlatform> older_system;
  Start([](json& scenario) { scenario["connect"]["10086"] = {{"mode", "VCPE"}}; });
  // The next dial fails with `code`; the scenario lists one dial result.
  const auto dials_fail_with = [&](uint32_t code) {
    platform::StandinDialerScenario dialer;
    dialer.dial_results = {code};
    session_.dialer().SetScenario(dialer);
  };
  // The bar is closed first, so the wait sees only this failure's text; success needs two more
  // connect requests, the Disconnected step and a non-empty bar.
  const auto fail_with = [&](uint32_t code) {
    dials_fail_with(code);
    CloseBar();
    const size_t before = Connects();
    ClickConnect();
    // The automatic retry dials once more before the failure stays.
    return WaitFor([&] {
      return Connects() >= before + 2 && window_->Step() == ConnectionStep::Disconnected &&
             !PromptText().isEmpty();
    });
  };
  struct Case {
    uint32_t code;
    QString shown;
  };
  // 691 and 1062 show a known explanation after the code, while 4711 ends at the code.
  const Case cases[] = {
      {691,
       "Connection failed (error code 691): The remote connection was denied because the user "
       "name and password combination you provided is not recognized, or the selected "
       "authentication protocol is not permitted on the remote access server."},
      {1062, "Connection failed (error code 1062): The service has not been started"},
      {4711, "Connection failed (error code 4711)"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fail_with(c.code)) << c.code;
    EXPECT_EQ(PromptText(), c.shown);
    EXPECT_EQ(CDlgTopPrompt::Current(window_.get())->kind(), CDlgTopPrompt::kError);
  }
  // Without the older-system facts, 1062 brings no repair offer.
  EXPECT_TRUE(session_.helper().CallsTo("RepairService").empty()) << "a newer system";

  // The older system with a stopped service: the repair is offered; OK has the helper service
  // start it, and the offer is not made a second time.
  older_system.emplace(
      platform::Platform{.windows_facts = &windows6, .service_control = &services});
  dials_fail_with(1062);
  ClickConnect();
  CDlgFixAuto* offer = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    return (offer = window_->findChild<CDlgFixAuto*>()) && offer->isVisible();
  })) << PromptText().toStdString();
  // The offer names the failing code; its OK makes one RepairService call to the helper with
  // "1062", which starts RasMan and stores 1062 in ErrorHasFix.
  EXPECT_EQ(offer->Code(), 1062u);
  QTest::mouseClick(offer->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !session_.helper().CallsTo("RepairService").empty(); }));
  EXPECT_EQ(session_.helper().CallsTo("RepairService")[0].args, std::vector<std::string>{"1062"});
  ASSERT_TRUE(
      WaitFor([&] { return services.Service("RasMan").state == platform::ServiceState::Running; }));
  EXPECT_EQ(static_cast<int32_t>(GetSettingInt("ErrorHasFix", 0)), 1062);
  ASSERT_TRUE(WaitForStep(ConnectionStep::Disconnected));
  // After the repair, a new 1062 failure says the fix did not help, and no second repair call is
  // made.
  ASSERT_TRUE(fail_with(1062));
  EXPECT_EQ(PromptText(),
            "The automatic fix did not help (error code 1062). Please contact your "
            "administrator.");
  EXPECT_EQ(session_.helper().CallsTo("RepairService").size(), 1u);

  // Nothing stopped: the failure's own text, no offer.
  SetSettingInt("ErrorHasFix", static_cast<uint32_t>(-1));
  ASSERT_TRUE(fail_with(1062));
  EXPECT_EQ(PromptText(), "Connection failed (error code 1062): The service has not been started");
  EXPECT_EQ(session_.helper().CallsTo("RepairService").size(), 1u);
}

// The settings page's password change that fails: the orchestrator's upgrade notice for 502, and
// for failures without the orchestrator's text the text of their kind.
TEST_F(MainWindowTest, SettingsPasswordFailuresShowTheirTexts) {
  Start([](json& scenario) {
    // The password change gets 502 with a plain body, and the scenario carries an "upgrade" notice
    // for the orchestrator to report.
    scenario["faults"]["/api/mobile/v2/resetpassword"] = {{"status", 502}, {"body", "Bad gateway"}};
    scenario["notice"] = {
        {"id", "n-7"},           {"type", "upgrade"},          {"template", "upgrade"},
        {"state", "run"},        {"message_en", "Back soon."}, {"startTime", 1700000000},
        {"endTime", 4102444800}, {"currentTime", 1700003600}};
  });
  window_->ShowPage(CMainDlg::kPageSettings);
  QTest::mouseClick(Find<QAbstractButton>(CSubDlgSetting::kPasswordHeader), Qt::LeftButton);
  const int ids[3] = {CSubDlgSetting::kOldPassword, CSubDlgSetting::kNewPassword,
                      CSubDlgSetting::kConfirmPassword};
  const QString texts[3] = {"Alice#2024", "Alice#2025", "Alice#2025"};
  for (int i = 0; i < 3; ++i) QTest::keyClicks(Find<CImageEdit>(ids[i]), texts[i]);
  QTest::mouseClick(Find<CImageButton>(CSubDlgSetting::kPasswordSave), Qt::LeftButton);
  CDlgOrchUpgradeNotice* notice = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    notice = window_->findChild<CDlgOrchUpgradeNotice*>();
    return notice && notice->isVisible();
  })) << PromptText().toStdString();
  // The notice has title 1633; closing it leaves the window disconnected, since no connect was
  // made.
  EXPECT_EQ(notice->TitleControl()->text(), UiText(1633));
  QTest::mouseClick(notice->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  EXPECT_EQ(window_->Step(), ConnectionStep::Disconnected);  // nothing to disconnect here

  // Failures without a text, as the change's worker reports them.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {4000, 1238}, {12002, 1352}, {12029, 1352}, {12007, 1364}};
  for (const auto& [code, text_id] : cases) {
    const QString expected = UiText(text_id);
    window_->Sink()->Post(kWmSettingsPassResult, code, 0);
    ASSERT_TRUE(WaitFor([&] { return PromptText() == expected; }, 5000))
        << code << ": " << PromptText().toStdString();
  }
  // A code with no text of its own is shown as a generic message that includes the code.
  window_->Sink()->Post(kWmSettingsPassResult, 503, 0);
  EXPECT_TRUE(WaitFor([&] { return PromptText() == "Authentication failed with code=503"; }, 5000))
      << PromptText().toStdString();
}

}  // namespace
}  // namespace veltrano::ui
