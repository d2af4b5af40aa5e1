// The main window's network check against a real zorvik-sim: the settings page's "Start" runs a
// whole collection and upload and the result window shows what came back; results of every kind
// and what closes the window; a connect that fails at the secure channel with TLS 1.2 turned off
// offers the fix, and the answer is carried out. Ping targets are loopback only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <fstream>
#include <future>

#include "EngineSession.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "ZipReader.h"
#include "api/EngineApi.h"
#include "diagnostics/DiagnosisRequest.h"
#include "diagnostics/DiagnosisWorker.h"
#include "diagnostics/DiagnosticBundle.h"
#include "diagnostics/TlsCheck.h"
#include "engine/EngineState.h"
#include "engine/Prerequisites.h"
#include "engine/TunnelStart.h"
#include "foundation/FormatText.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinMachineRegistry.h"
#include "platform/standin/StandinServiceControl.h"
#include "ui/controls/CImageButtonAnim.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/prompts/CCheckResultDlg.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using namespace std::chrono_literals;
using testing::ManualUiTimers;

constexpr char kLogUrlPath[] = "/api/mobile/v2/log/url";

class MainDiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
    SetInstallDirectoryForTesting(install_.path());
  }

  void TearDown() override {
    EXPECT_TRUE(WaitForDiagnosisRuns(60s, false));
    if (window_ && GetConnectionStep() != 0) {
      auto done = std::async(std::launch::async, [] {
        std::string message;
        Disconnect(&message);
      });
      (void)QTest::qWaitFor([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30000);
    }
    testing::ProcessEvents();
    window_.reset();
    testing::ProcessEvents();
    SetInstallDirectoryForTesting({});
  }

  void Start() {
    ASSERT_TRUE(session_.Start());
    for (const char* key : {"DiagnosisPingAddress1", "DiagnosisPingAddress2"})
      SetSettingPlainString(key, "127.0.0.1");
    for (const char* key : {"DiagnosisPingDomain1", "DiagnosisPingDomain2"})
      SetSettingPlainString(key, "localhost");
    window_ = std::make_unique<CMainDlg>(nullptr, false);
    window_->show();
    testing::ProcessEvents();
  }

  template <typename T>
  T* Find(int id) {
    return window_->findChild<T*>(QString::number(id));
  }
  void Click(int id) { QTest::mouseClick(Find<QAbstractButton>(id), Qt::LeftButton); }
  bool WaitFor(const std::function<bool()>& condition, int ms = 60000) {
    return QTest::qWaitFor(condition, ms);
  }
  CCheckResultDlg* Result() { return CCheckResultDlg::Current(window_.get()); }
  QString ResultText(int id) { return Result()->TextControl(id)->text(); }
  QString BarText() {
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(window_.get());
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  void PostResult(uint64_t result) {
    window_->Sink()->Post(kWmDiagnosisResult, result, 0);
    testing::ProcessEvents();
  }

  ManualUiTimers timers_;
  testing::TempDir install_;
  testing::EngineSession session_;
  std::unique_ptr<CMainDlg> window_;
};

TEST_F(MainDiagnosisTest, StartCollectsAndUploadsThenTheResultWindowShowsAndClosesOnItsTimer) {
  Start();
  Click(CMainDlg::kNavSettings);
  Click(CSubDlgSetting::kDiagnosisHeader);
  auto* start = Find<CImageButtonAnim>(CSubDlgSetting::kDiagnosisStart);
  ASSERT_TRUE(start->isVisible());
  Click(CSubDlgSetting::kDiagnosisStart);
  // Busy while the run works on its own thread: the window keeps answering.
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(start->text().isEmpty());
  EXPECT_TRUE(start->Animating());
  EXPECT_EQ(Result(), nullptr);

  ASSERT_TRUE(WaitFor([&] { return Result() != nullptr; })) << session_.world().LogText();
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(start->text(), UiText(226));
  EXPECT_FALSE(start->Animating());
  // The loopback targets answered and the orchestrator took the report.
  EXPECT_EQ(Result()->ResultBits(), kDiagnosisReachable + kDiagnosisUploadAccepted);
  EXPECT_EQ(ResultText(CCheckResultDlg::kTitle), UiText(578));
  EXPECT_EQ(ResultText(CCheckResultDlg::kNetworkText), UiText(227));
  EXPECT_EQ(ResultText(CCheckResultDlg::kUploadText), UiText(228));
  EXPECT_EQ(Result()->pos(), QPoint(CMainDlg::kPanelWidth + 12, 10));
  EXPECT_EQ(GetSettingInt("DiagnosisResult", 7), 0u);

  // The simulator received the bundle, with the main window's connection report in it.
  ASSERT_EQ(session_.RequestsTo(kLogUrlPath).size(), 1u);
  const auto uploaded = testing::ZipContents(session_.sim().files_dir() + "/log-1.zip");
  EXPECT_TRUE(uploaded.count("diagnosis/connection.log"));
  EXPECT_TRUE(uploaded.count("diagnosis/network.log"));

  EXPECT_EQ(timers_.Period(window_.get(), CMainDlg::kTimerCheckResult), CMainDlg::kCheckResultMs);
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerCheckResult));
  EXPECT_EQ(Result(), nullptr);
  EXPECT_FALSE(timers_.IsActive(window_.get(), CMainDlg::kTimerCheckResult));
}

// The window may close while its run still works: the run's report goes nowhere, safely.
TEST_F(MainDiagnosisTest, AWindowClosedDuringItsRunIsNotReportedTo) {
  Start();
  Click(CMainDlg::kNavSettings);
  Click(CSubDlgSetting::kDiagnosisHeader);
  Click(CSubDlgSetting::kDiagnosisStart);
  window_.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(WaitForDiagnosisRuns(60s, false));
  testing::ProcessEvents();
  EXPECT_EQ(session_.RequestsTo(kLogUrlPath).size(), 1u);
}

TEST_F(MainDiagnosisTest, TheStartupTimerReportsANewCrashDump) {
  Start();
  const std::string dumps = session_.world().data_directory() + "/crashDumps";
  ASSERT_EQ(mkdir(dumps.c_str(), 0700), 0);
  std::ofstream(dumps + "/ZORVIK_20261213.dmp") << "MDMP";
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerStartup));
  ASSERT_TRUE(WaitForDiagnosisRuns(60s, false));
  const auto requests = session_.RequestsTo(kLogUrlPath);
  ASSERT_EQ(requests.size(), 1u) << session_.world().LogText();
  EXPECT_NE(requests[0].body.find("\"crashType\":\"UI_Crash\""), std::string::npos);
  EXPECT_NE(GetSettingPlainString("CrashFileName").find("ZORVIK_20261213.dmp"), std::string::npos);
  testing::ProcessEvents();
  EXPECT_EQ(Result(), nullptr);  // nobody asked: no result window
}

// The datapath agent never answers: the connect times out (24549), is retried once, times out
// again, and a crashed component may be why: a crash report goes out when a new dump exists.
TEST_F(MainDiagnosisTest, ASecondAgentTimeOutSendsACrashReport) {
  Start();
  const std::string dumps = session_.world().data_directory() + "/crashDumps";
  ASSERT_EQ(mkdir(dumps.c_str(), 0700), 0);
  std::ofstream(dumps + "/ZORVIK_20261214.dmp") << "MDMP";
  platform::StandinTunnelHelperConfig config;
  config.dispatch_socket = session_.dispatch().socket_path();
  config.agent = platform::AgentReaction::None;
  session_.helper().SetConfig(config);
  SetAgentWaits(300ms, 300ms);
  Click(CMainDlg::kConnectButton);
  ASSERT_TRUE(WaitFor([&] {
    return window_->AutomaticRetries() == 1 && window_->Step() == ConnectionStep::Disconnected &&
           BarText() == UiText(196);
  })) << BarText().toStdString();
  ASSERT_TRUE(WaitForDiagnosisRuns(60s, false));
  const auto requests = session_.RequestsTo(kLogUrlPath);
  ASSERT_EQ(requests.size(), 1u) << session_.world().LogText();
  EXPECT_NE(requests[0].body.find("\"crashType\":\"UI_Crash\""), std::string::npos);
}

TEST_F(MainDiagnosisTest, EachResultShowsItsRowsAndTheWindowGoesWhenTheUserMovesOn) {
  Start();
  Click(CMainDlg::kNavSettings);
  struct Case {
    uint64_t bits;
    uint32_t network_text;
    uint32_t upload_text;
  };
  for (const Case& c :
       {Case{0, 229, 231}, Case{1, 227, 231}, Case{16, 229, 228}, Case{17, 227, 228}}) {
    SCOPED_TRACE(c.bits);
    PostResult(c.bits);
    // A new result replaces the shown one.
    ASSERT_EQ(window_->findChildren<CCheckResultDlg*>().size(), 1);
    EXPECT_EQ(ResultText(CCheckResultDlg::kNetworkText), UiText(c.network_text));
    EXPECT_EQ(ResultText(CCheckResultDlg::kUploadText), UiText(c.upload_text));
  }
  // Opening or closing a section closes it, and so does another page.
  Click(CSubDlgSetting::kAccountHeader);
  EXPECT_EQ(Result(), nullptr);
  EXPECT_FALSE(timers_.IsActive(window_.get(), CMainDlg::kTimerCheckResult));
  PostResult(17);
  ASSERT_NE(Result(), nullptr);
  Click(CMainDlg::kNavLog);
  EXPECT_EQ(Result(), nullptr);

  // A token the orchestrator refused during the upload: the kicked-off notice, no result.
  PostResult(kDiagnosisTokenReason3);
  EXPECT_EQ(Result(), nullptr);
  EXPECT_TRUE(timers_.IsActive(window_.get(), CMainDlg::kTimerKickedOff));
}

// With TLS 1.2 turned off, a connect that cannot reach the orchestrator fails twice (one
// automatic retry), then the window says TLS 1.2 may be off and offers to turn it on.
class TlsFixOfferTest : public MainDiagnosisTest {
 protected:
  CDlgFixAuto* FailTheConnectWithTls12Off() {
    SetSettingPlainString("TlsMinimumVersion", "1.3");
    EXPECT_TRUE(session_.sim().Stop());
    Click(CMainDlg::kConnectButton);
    CDlgFixAuto* prompt = nullptr;
    EXPECT_TRUE(WaitFor([&] {
      prompt = window_->findChild<CDlgFixAuto*>();
      return prompt && prompt->isVisible();
    })) << BarText().toStdString();
    if (!prompt) return nullptr;
    EXPECT_EQ(window_->AutomaticRetries(), 1);
    EXPECT_EQ(BarText(), UiText(1435));
    EXPECT_EQ(prompt->TextControl(CDlgFixAuto::kText)->text(), UiText(1376));
    return prompt;
  }
};

TEST_F(TlsFixOfferTest, OkTurnsTls12BackOnAndRemembersTheFixForTheCode) {
  Start();
  CDlgFixAuto* prompt = FailTheConnectWithTls12Off();
  ASSERT_NE(prompt, nullptr);
  QTest::mouseClick(prompt->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  testing::ProcessEvents();
  EXPECT_EQ(GetSettingPlainString("TlsMinimumVersion"), "1.2");
  EXPECT_EQ(GetSettingInt("ErrorHasFix", 0), 12029u);
  EXPECT_EQ(BarText(), QString::fromStdString(FormatText(UiText(1377).toStdString(), {"ZORVIK"})));
  EXPECT_EQ(CDlgTopPrompt::Current(window_.get())->kind(), CDlgTopPrompt::kInformation);
}

TEST_F(TlsFixOfferTest, CancelChangesNothingAndTheOfferComesAgain) {
  Start();
  CDlgFixAuto* prompt = FailTheConnectWithTls12Off();
  ASSERT_NE(prompt, nullptr);
  QTest::keyClick(prompt, Qt::Key_Escape);
  testing::ProcessEvents();
  EXPECT_EQ(GetSettingPlainString("TlsMinimumVersion"), "1.3");
  EXPECT_NE(GetSettingInt("ErrorHasFix", 0), 12029u);
  EXPECT_EQ(BarText(), UiText(1435));
  EXPECT_NE(session_.world().LogText().find(*LoadNumberedText(1583)), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Disconnected; }));
  // Declined, not remembered: the next failing connect asks again.
  Click(CMainDlg::kConnectButton);
  ASSERT_TRUE(WaitFor([&] {
    auto* again = window_->findChild<CDlgFixAuto*>();
    return again && again->isVisible();
  })) << BarText().toStdString();
}

// The IPsec setting is missing when the user connects: the fix is offered first.
class IpsecFixOfferTest : public MainDiagnosisTest {
 protected:
  void StartWithoutTheSetting() {
    Start();
    platform::Platform p = platform::CurrentPlatform();
    p.machine_registry = &registry_;
    p.service_control = &services_;
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    registry_.SetDword(kRasManParametersKey, kProhibitIpSecValue, 1);
  }
  void TearDown() override {
    MainDiagnosisTest::TearDown();
    scope_.reset();
  }
  // Answers the visible fix prompt of `code`.
  void Answer(uint32_t code, int button) {
    CDlgFixAuto* prompt = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          prompt = window_->findChild<CDlgFixAuto*>();
          return prompt && prompt->isVisible() && prompt->Code() == code;
        },
        5000));
    EXPECT_EQ(prompt->TextControl(CDlgFixAuto::kText)->text(), CDlgFixAuto::PromptText(code));
    QTest::mouseClick(prompt->Button(button), Qt::LeftButton);
    testing::ProcessEvents();
  }

  platform::StandinMachineRegistry registry_;
  platform::StandinServiceControl services_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
};

TEST_F(IpsecFixOfferTest, OkFixesTheSettingThenConnectsRestartingRemoteAccess) {
  StartWithoutTheSetting();
  Click(CMainDlg::kConnectButton);
  EXPECT_EQ(window_->Step(), ConnectionStep::Disconnected);  // nothing before the answer
  Answer(kFixCodeIpsecPrerequisite, CMessageDlgBase::kResultOk);
  EXPECT_EQ(session_.helper().CallsTo("AutoFixL2TPRegistry").size(), 1u);
  EXPECT_TRUE(IpsecPrerequisiteMet());
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Connected; }))
      << BarText().toStdString();
  EXPECT_EQ(services_.Actions(), std::vector<std::string>{"restart RasMan"});
}

TEST_F(IpsecFixOfferTest, DecliningOffersToStopCheckingAndOnlyTwoNoesStopTheConnect) {
  StartWithoutTheSetting();
  Click(CMainDlg::kConnectButton);
  Answer(kFixCodeIpsecPrerequisite, CMessageDlgBase::kResultCancel);
  Answer(kFixCodeStopChecking, CMessageDlgBase::kResultCancel);
  EXPECT_EQ(window_->Step(), ConnectionStep::Disconnected);
  EXPECT_TRUE(session_.RequestsTo("/api/mobile/v2/connect").empty());
  EXPECT_EQ(GetSettingInt("DisableRegistryCheck", 0), 0u);

  Click(CMainDlg::kConnectButton);
  Answer(kFixCodeIpsecPrerequisite, CMessageDlgBase::kResultCancel);
  Answer(kFixCodeStopChecking, CMessageDlgBase::kResultOk);
  EXPECT_EQ(GetSettingInt("DisableRegistryCheck", 0), 1u);
  EXPECT_TRUE(session_.helper().CallsTo("AutoFixL2TPRegistry").empty());
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Connected; }))
      << BarText().toStdString();
  EXPECT_TRUE(services_.Actions().empty());
}

}  // namespace
}  // namespace veltrano::ui
