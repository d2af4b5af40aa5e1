// The login window against a real zorvik-sim, driven through its widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <optional>

#include "ClientSim.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "TestBrowser.h"
#include "TotpCodes.h"
#include "UiTestSupport.h"
#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/CustomerLogoFetch.h"
#include "auth/LoginState.h"
#include "foundation/FormatText.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/AbstractSocketSignInGuard.h"
#include "platform/linux/UnixSocketInstanceChannel.h"
#include "platform/linux/XdgBrowser.h"
#include "platform/standin/StandinRouteHelper.h"
#include "session/HostRoutes.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CQrCodeView.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/controls/PlainText.h"
#include "ui/login/CDlgOtpRecover.h"
#include "ui/login/CDlgPhoneAuth.h"
#include "ui/login/CDlgSubChangePass.h"
#include "ui/login/CDlgSubForgetPassword.h"
#include "ui/login/CDlgSubOtpBind.h"
#include "ui/login/CDlgSubTeam.h"
#include "ui/login/CLoginDlg.h"
#include "ui/login/CPrivacyPolicyDlg.h"
#include "ui/main/CDlgSaveOtpCode.h"
#include "ui/main/CMainDlg.h"
#include "ui/notices/CDlgOrchUpgradeNotice.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using namespace std::chrono_literals;
using testing::ManualUiTimers;

// Each test gets its own foundation, temporary directory, simulator process, hand-driven UI
// timers, and instance channel and sign-in guard rooted in that directory. The platform scope puts
// the channel and guard in place for the dialog.
class LoginWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each variable's prior value is kept, or nullopt if it was unset, so TearDown can tell an
    // unset variable from an empty one and restore either.
    for (const char* name : {"XDG_RUNTIME_DIR", platform::kBrowserVariable})
      saved_env_.emplace_back(
          name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    // XDG_RUNTIME_DIR and the instance channel both point at the temporary directory, so sockets
    // and files of one test never meet another's.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    channel_ = std::make_unique<platform::UnixSocketInstanceChannel>(dir_.path());
    guard_ = std::make_unique<platform::AbstractSocketSignInGuard>(dir_.File("guard"));
    // Only the channel and the guard are set; every other Platform field keeps its default.
    scope_ = std::make_unique<testing::ScopedPlatform>(
        platform::Platform{.instance_channel = channel_.get(), .sign_in_guard = guard_.get()});
    // Global state is reset to one start point for every test: auth config cleared, the privacy
    // agreement not yet given, English texts, and a 30 second limit for the browser redirect wait.
    ResetAuthConfigForTesting();
    SetPrivacyAgreedNow(false);
    SetUiLanguage(1033);
    // The expected prompts are built from the same English numbered texts, so Text() and UiText()
    // give what the window shows.
    SelectMessageModule("en");
    SetBrowserRedirectWaitLimit(30s);
  }

  // The dialog is destroyed first and pending events are run while the channel and platform still
  // exist. Only then does the channel stop listening, the platform scope go away and the
  // environment get restored.
  void TearDown() override {
    dialog_.reset();
    testing::ProcessEvents();
    channel_->StopListening();
    scope_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Removed whether or not a test set it, so no test starts with an extra CA file from the one
    // before.
    unsetenv("VELTRANO_EXTRA_CA_FILE");
  }

  // zorvik-sim on the default scenario changed by `edit`; the policy accepted earlier.
  void StartSim(const std::function<void(nlohmann::json&)>& edit = {}) {
    // The scenario file is written into the temporary directory and `edit` changes the default
    // scenario before the simulator starts.
    ASSERT_TRUE(testing::StartSimForClient(sim_, dir_.File("scenario.json"), edit));
    // Set after the simulator starts, so a test that wants the consent step must set
    // AgreePrivacyPolicy back to 0 after StartSim, as the refusing test does.
    SetSettingInt("AgreePrivacyPolicy", 1);
  }

  // Replacing dialog_ destroys any earlier window first. result_ is written only through
  // `finished` and is never cleared here, so a test that opens a window again resets it itself.
  CLoginDlg& Open(const QString& command_line = {}) {
    dialog_ = std::make_unique<CLoginDlg>(command_line);
    QObject::connect(dialog_.get(), &QDialog::finished, [this](int r) { result_ = r; });
    dialog_->show();
    testing::ProcessEvents();
    return *dialog_;
  }

  // Controls are found by an object name equal to their decimal id. findChild gives nullptr when
  // no child of that type has the name.
  template <typename T>
  T* Find(int id) {
    return dialog_->findChild<T*>(QString::number(id));
  }
  CImageEdit* Edit(int id) { return Find<CImageEdit>(id); }
  CImageButton* Button(int id) { return Find<CImageButton>(id); }

  // Select-all then one Backspace empties the old text, or the cue once focus has dropped it, so
  // repeated calls replace the text instead of appending to it.
  void Type(int id, const QString& text) {
    CImageEdit* edit = Edit(id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    testing::ProcessEvents();  // the edit's change messages are queued, as a user's would be
  }
  // QTest clicks the middle of the button, as a user would.
  void Click(int id) { QTest::mouseClick(Find<QAbstractButton>(id), Qt::LeftButton); }

  // qWaitFor keeps running the event loop while it polls, so worker results and queued messages
  // are handled during the wait. The default gives up after 20 seconds.
  bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
    return QTest::qWaitFor(condition, ms);
  }
  bool WaitForPage(LoginPage page) {
    // Requiring not-busy as well means the page has settled and no request started on it is still
    // running.
    return WaitFor([&] { return dialog_->Page() == page && !dialog_->Busy(); });
  }
  // The shown message bar's text, without the break a long text gets.
  QString PromptText() {
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(dialog_.get());
    // An empty string when no message bar is shown, so tests can wait for "not empty".
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  bool WaitForPrompt(const QString& text) {
    return WaitFor([&] { return PromptText().contains(text); });
  }
  // "?" when the id has no text, so a comparison fails with a visible value instead of matching an
  // empty prompt.
  std::string Text(uint32_t id) { return LoadNumberedText(id).value_or("?"); }

  // Customer ID, Continue, password page, user and password, then Enter.
  void SignInByPassword(const QString& password) {
    Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
    Click(CLoginDlg::kContinueButton);
    // A failure here ends only this helper. The message carries the prompt, the page number, the
    // busy flag and the simulator log to show where the sign-in stopped.
    ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage))
        << PromptText().toStdString() << " page " << static_cast<int>(dialog_->Page()) << " busy "
        << dialog_->Busy() << "\n"
        << world_.LogText();
    Type(CLoginDlg::kUserEdit, QStringLiteral("alice"));
    Type(CLoginDlg::kPasswordEdit, password);
    // Return in the password edit starts the sign-in, as the login button would.
    QTest::keyClick(Edit(CLoginDlg::kPasswordEdit), Qt::Key_Return);
  }

  testing::IsolatedFoundation world_;
  testing::TempDir dir_;
  testing::SimProcess sim_;
  ManualUiTimers timers_;
  std::unique_ptr<platform::UnixSocketInstanceChannel> channel_;
  std::unique_ptr<platform::AbstractSocketSignInGuard> guard_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  std::unique_ptr<CLoginDlg> dialog_;
  std::optional<int> result_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(LoginWindowTest, PasswordSignInEndsWithOkAndRemembersTheAccount) {
  StartSim();
  // Set before the window opens. After the successful sign-in the setting must read 0xFFFFFFFF,
  // uint32_t of -1.
  SetSettingInt("ErrorHasFix", 12029);  // a fix offered at an earlier failure
  CLoginDlg& dialog = Open();
  ASSERT_EQ(dialog.Page(), LoginPage::CustomerIdPage);
  SignInByPassword(QStringLiteral("Alice#2024"));
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
  EXPECT_EQ(GetSettingString("Username"), "alice");
  // "Alice#2024" has 10 characters, so 10 asterisks are stored in place of the password.
  EXPECT_EQ(GetSettingString("Password"), "**********");  // one mark per character
  // 10086 is the tenant id the default scenario gives the customer typed as "acme". The typed name
  // is kept separately as a binary string.
  EXPECT_EQ(GetSettingString("CustomerId"), "10086");
  EXPECT_EQ(GetSettingBinaryString("CustomerIdStr"), "acme");
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  EXPECT_NE(GetSettingString("AuthUrl").find("/api/mobile/v2/auth"), std::string::npos);
  // The remember-password switch was never ticked, so it is stored as off.
  EXPECT_EQ(GetSettingInt("InnerLoginRememberPass", 0), kSwitchOff);
  EXPECT_EQ(GetSettingInt("ErrorHasFix", 0), static_cast<uint32_t>(-1)) << "the offer is over";
}

TEST_F(LoginWindowTest, WrongPasswordShowsTheOrchestratorsTextClearsThePasswordKeepsTheUser) {
  StartSim();
  Open();
  SignInByPassword(QStringLiteral("wrong-password"));
  // Waiting for not-busy plus a shown prompt catches the end of the failed attempt; the window
  // stays open with no result.
  ASSERT_TRUE(WaitFor([&] { return !dialog_->Busy() && !PromptText().isEmpty(); }));
  EXPECT_FALSE(result_.has_value());
  EXPECT_EQ(dialog_->Page(), LoginPage::PasswordPage);
  EXPECT_EQ(Edit(CLoginDlg::kUserEdit)->text(), QStringLiteral("alice"));
  // Either form counts as cleared: the edit may still hold the focus, and the cue comes back only
  // once the focus leaves.
  EXPECT_TRUE(Edit(CLoginDlg::kPasswordEdit)->CueShown() ||
              Edit(CLoginDlg::kPasswordEdit)->text().isEmpty());
  EXPECT_TRUE(GetSettingString("AuthToken").empty());
  EXPECT_TRUE(CDlgTopPrompt::Current(dialog_.get())->kind() == CDlgTopPrompt::kError);
}

TEST_F(LoginWindowTest, UnknownCustomerShowsTheDiscoveryText) {
  StartSim();
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("nosuchcustomer"));
  // Return in the customer edit starts discovery just as Continue does.
  QTest::keyClick(Edit(CLoginDlg::kCustomerEdit), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !dialog_->Busy() && !PromptText().isEmpty(); }));
  // The discovery service's own text for the customer it does not know.
  EXPECT_EQ(PromptText().toStdString(), "1007 " + Text(577));
  EXPECT_EQ(CDlgTopPrompt::Current(dialog_.get())->kind(), CDlgTopPrompt::kError);
  EXPECT_EQ(dialog_->Page(), LoginPage::CustomerIdPage);
  EXPECT_FALSE(result_.has_value());
}

// The discovery server cannot be reached while the client has TLS 1.2 turned off: the window says
// so and offers the fix; OK turns TLS 1.2 back on. Once on, the same failure shows its own text.
TEST_F(LoginWindowTest, UnreachableDiscoveryWithTls12OffOffersTheFixAndOkAppliesIt) {
  StartSim();
  // Stopping the simulator makes discovery unreachable, and a minimum of "1.3" is what this test
  // uses for TLS 1.2 turned off.
  ASSERT_TRUE(sim_.Stop());
  SetSettingPlainString("TlsMinimumVersion", "1.3");
  Open();
  std::optional<QString> offered;
  // A modal dialog runs its own event loop inside the Continue work, so a 20 ms timer answers it
  // from within that loop. `offered` makes it act on the first CDlgFixAuto only.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* prompt = qobject_cast<CDlgFixAuto*>(QApplication::activeModalWidget());
    if (!prompt || offered) return;
    offered = prompt->TextControl(CDlgFixAuto::kText)->text();
    QTest::mouseClick(prompt->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  });
  answer.start(20);
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  // The prompt after the offer is accepted is text 1377 with "ZORVIK" formatted into it.
  const QString fixed = QString::fromStdString(FormatText(UiText(1377).toStdString(), {"ZORVIK"}));
  ASSERT_TRUE(WaitForPrompt(fixed)) << PromptText().toStdString() << "\n" << world_.LogText();
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(*offered, UiText(1376));
  // Accepting the offer lowers the minimum to "1.2" and records 12029 in ErrorHasFix.
  EXPECT_EQ(GetSettingPlainString("TlsMinimumVersion"), "1.2");
  EXPECT_EQ(GetSettingInt("ErrorHasFix", 0), 12029u);

  // The answer timer is still running. If a second CDlgFixAuto appeared it would set `offered`
  // again, so the last check proves that none did.
  offered.reset();
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitForPrompt(UiText(1085)));
  EXPECT_FALSE(offered.has_value());
}

TEST_F(LoginWindowTest, InputIsCheckedBeforeAnythingIsSent) {
  StartSim();
  Open();
  // Continue stays disabled until something is typed.
  EXPECT_FALSE(Button(CLoginDlg::kContinueButton)->isEnabled()) << "nothing typed yet";
  // Spaces are enough to enable Continue, but the click is refused with text 1292 and discovery
  // never starts.
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("  "));  // spaces only
  Click(CLoginDlg::kContinueButton);
  EXPECT_EQ(PromptText().toStdString(), Text(1292));
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage));
  // Counted once the password page is reached, so only requests caused by the two refused cases
  // below could raise it.
  const size_t sent = sim_.RequestsTo("/api/mobile/v2/auth").size();
  struct Case {
    QString user, password;
    uint32_t prompt;
  };
  // Each case makes one field 65 characters long. A long user name gets text 1451 and a long
  // password text 573, both without going busy.
  const Case cases[] = {
      {QString(65, 'u'), QStringLiteral("secret"), 1451},
      {QStringLiteral("alice"), QString(65, 'p'), 573},
  };
  for (const Case& c : cases) {
    Type(CLoginDlg::kUserEdit, c.user);
    Type(CLoginDlg::kPasswordEdit, c.password);
    Click(CLoginDlg::kLoginButton);
    EXPECT_EQ(PromptText().toStdString(), Text(c.prompt));
    EXPECT_FALSE(dialog_->Busy());
  }
  // An unchanged count shows that neither refused case reached the simulator.
  EXPECT_EQ(sim_.RequestsTo("/api/mobile/v2/auth").size(), sent);
  // Escape never closes the window.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  testing::ProcessEvents();
  EXPECT_FALSE(result_.has_value());
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(LoginWindowTest, WatchdogWarnsAndTheLateResultIsStillHandled) {
  StartSim();
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  // Continue arms the watchdog at 30000 ms. The timers are driven by hand, so it fires only when
  // the test calls Fire.
  ASSERT_TRUE(timers_.IsActive(dialog_.get(), CLoginDlg::kTimerWatchdog));
  EXPECT_EQ(timers_.Period(dialog_.get(), CLoginDlg::kTimerWatchdog), 30000);
  // 30 s pass before the worker's answer is handled.
  ASSERT_TRUE(timers_.Fire(dialog_.get(), CLoginDlg::kTimerWatchdog));
  EXPECT_EQ(PromptText().toStdString(), Text(1255));
  EXPECT_EQ(CDlgTopPrompt::Current(dialog_.get())->kind(), CDlgTopPrompt::kWarning);
  EXPECT_TRUE(dialog_->Busy());
  // The answer arriving after the warning still moves the window on to the password page.
  EXPECT_TRUE(WaitForPage(LoginPage::PasswordPage));
}

// Consent at start (never accepted): Refuse ends the window with Cancel.
TEST_F(LoginWindowTest, RefusingThePrivacyPolicyEndsTheWindow) {
  StartSim();
  // Set after StartSim, which stores 1, so this window starts without the agreement.
  SetSettingInt("AgreePrivacyPolicy", 0);
  Open();
  ASSERT_TRUE(timers_.IsActive(dialog_.get(), CLoginDlg::kTimerConsent));
  // Queued before Fire because Fire runs the policy dialog's modal loop. That loop delivers this
  // single shot, which clicks the button named "2", the refusing one in this test.
  QTimer::singleShot(50, [] {
    auto* policy = qobject_cast<CPrivacyPolicyDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(policy, nullptr);
    QTest::mouseClick(policy->findChild<QAbstractButton*>(QStringLiteral("2")), Qt::LeftButton);
  });
  // The window has ended with Rejected by the time Fire returns, so result_ is checked right after
  // it with no waiting.
  timers_.Fire(dialog_.get(), CLoginDlg::kTimerConsent);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QDialog::Rejected);
  EXPECT_EQ(GetSettingInt("AgreePrivacyPolicy", 0), 0u);
  EXPECT_FALSE(PrivacyAgreedNow());
}

// A newer policy found while signing in: accepting it continues the interrupted sign-in.
TEST_F(LoginWindowTest, AcceptingANewerPolicyContinuesTheSignIn) {
  StartSim();
  // A stored policy version older than the simulator's makes discovery ask for consent again
  // partway through the sign-in.
  SetSettingString("PrivacyVersion", "20200101");
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitFor([&] { return timers_.IsActive(dialog_.get(), CLoginDlg::kTimerConsent); }));
  QTimer::singleShot(50, [] {
    auto* policy = qobject_cast<CPrivacyPolicyDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(policy, nullptr);
    // The button named "1" accepts, the opposite of the refusing tests' "2".
    QTest::mouseClick(policy->findChild<QAbstractButton*>(QStringLiteral("1")), Qt::LeftButton);
  });
  timers_.Fire(dialog_.get(), CLoginDlg::kTimerConsent);
  EXPECT_TRUE(PrivacyAgreedNow());
  // Accepting stores the simulator's policy version, "20230515", in place of the old one.
  EXPECT_EQ(GetSettingString("PrivacyVersion"), "20230515");
  EXPECT_TRUE(WaitForPage(LoginPage::PasswordPage)) << PromptText().toStdString();
}

TEST_F(LoginWindowTest, AutomaticSignInAtStartWithTheRememberedSession) {
  StartSim();
  Open();
  // Ticking the automatic sign-in box before the password sign-in is what later stores the switch
  // as on.
  dialog_->findChild<QAbstractButton*>(QString::number(CLoginDlg::kAutoLoginCheck))->click();
  SignInByPassword(QStringLiteral("Alice#2024"));
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); }));
  ASSERT_EQ(GetSettingInt("InnerLoginAutoLogin", 0), kSwitchOn);
  // Counted after the first sign-in, so the next check can see the request made by the second
  // window alone.
  const size_t before = sim_.RequestsTo("/api/mobile/v2/auth").size();

  result_.reset();
  // This replaces, and so destroys, the first window. With no typing at all, the new window must
  // sign in and end with Accepted by itself.
  Open();  // the next start
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
  const auto requests = sim_.RequestsTo("/api/mobile/v2/auth");
  ASSERT_GT(requests.size(), before);
  // The last auth request's body marks the sign-in as automatic.
  EXPECT_NE(requests.back().body.find("\"automaticLogin\":true"), std::string::npos)
      << requests.back().body;
}

TEST_F(LoginWindowTest, ARestartReasonIsShownInsteadOfTheAutomaticSignIn) {
  StartSim();
  // A complete remembered session with automatic sign-in on. Without a restart reason this would
  // sign in at start.
  SetSettingString("Username", "alice");
  SetSettingString("Password", "**********");
  SetSettingString("CustomerId", "10086");
  SetSettingBinaryString("CustomerIdStr", "acme");
  SetSettingString("AuthToken", "tok-old");
  SetSettingInt("InnerLoginAutoLogin", kSwitchOn);
  SetSettingInt("InnerLoginRememberPass", kSwitchOn);
  struct Case {
    const char* command_line;
    std::string text;
  };
  // Each command line's reason has its own text. The first formats the process name into text
  // 1239.
  const Case cases[] = {
      {"-logout -noprocess -name chrome.exe", FormatText(Text(1239), {"chrome.exe"})},
      {"-logout -invalidexpress", Text(1283)},
      {"-logout -bussiness_change", Text(1466)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    // Each Open replaces the window from the previous case, so every case starts a fresh window on
    // the same settings.
    Open(QString::fromLatin1(c.command_line));
    EXPECT_EQ(PromptText().toStdString(), c.text);
    EXPECT_FALSE(dialog_->Busy()) << "no automatic sign-in";
    EXPECT_EQ(dialog_->Page(), LoginPage::PasswordPage);
  }
  // No case sent any auth request, so none of the reasons let the automatic sign-in start.
  EXPECT_TRUE(sim_.RequestsTo("/api/mobile/v2/auth").empty());
}

// A web page can launch the program with any text after "com.zorvik:". No word of it counts as
// a restart reason: the remembered session stays and nobody is signed out. The program's own
// restart after a log-out still tells the orchestrator.
TEST_F(LoginWindowTest, ALaunchFromAWebPageSignsNobodyOut) {
  StartSim();
  SetSettingString("Username", "alice");
  SetSettingString("Password", "**********");
  SetSettingString("CustomerId", "10086");
  SetSettingBinaryString("CustomerIdStr", "acme");
  SetSettingString("AuthUrl", sim_.HttpUrl("/api/mobile/v2/auth"));
  SetSettingString("AuthToken", "tok-old");
  // Automatic sign-in is off, so the window opens on the password page, and any sign-out would
  // come only from the crafted text.
  SetSettingInt("InnerLoginAutoLogin", kSwitchOff);
  SetSettingInt("InnerLoginRememberPass", kSwitchOn);
  for (const char* crafted :
       {"com.zorvik://redirect?x=logout", "com.zorvik://redirect?noprocess&name=Pay%20us",
        "com.zorvik://redirect?-logout -invalidexpress", "x -logout -noprocess -name y"}) {
    SCOPED_TRACE(crafted);
    Open(QString::fromLatin1(crafted));
    EXPECT_EQ(PromptText(), QString()) << "no reason shown";
    EXPECT_EQ(dialog_->Page(), LoginPage::PasswordPage);
  }
  // Any sign-out would be sent by a worker, so the test waits 300 ms before checking that none
  // reached the simulator.
  QTest::qWait(300);  // a sign-out would run off the GUI thread
  EXPECT_TRUE(sim_.RequestsTo("/api/mobile/v2/signout").empty());
  EXPECT_EQ(GetSettingString("AuthToken"), "tok-old");

  // A command line that is just "-logout" is the program's own restart. It must reach the
  // simulator's sign-out, write the log line and clear the stored token.
  Open(QStringLiteral("-logout"));
  EXPECT_TRUE(WaitFor([&] { return !sim_.RequestsTo("/api/mobile/v2/signout").empty(); }));
  EXPECT_TRUE(
      WaitFor([&] { return world_.LogText().find("Sign out: error code") != std::string::npos; }));
  EXPECT_EQ(GetSettingString("AuthToken"), "");
}

// A recovery code the main window has not shown yet (the program ended first) survives the next
// start and a password sign-in that brings no new one; the main window then shows it once.
TEST_F(LoginWindowTest, AStoredRecoveryCodeSurvivesTheNextSignInAndIsShown) {
  StartSim();
  // A recovery code left from an earlier run, stored before the window opens.
  SetSettingString("OtpRecover", "7F3A9C2155D0B4E1");
  Open();
  SignInByPassword(QStringLiteral("Alice#2024"));
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  ASSERT_EQ(*result_, QDialog::Accepted);
  // The password sign-in brings no new code, so the stored one is kept unchanged.
  EXPECT_EQ(GetSettingString("OtpRecover"), "7F3A9C2155D0B4E1");

  CMainDlg main_window(nullptr, false);
  main_window.show();
  testing::ProcessEvents();
  // The main window's startup timer is fired by hand. Showing the code happens in that step, which
  // then clears the setting.
  ASSERT_TRUE(timers_.Fire(&main_window, CMainDlg::kTimerStartup));
  auto* shown = main_window.findChild<CDlgSaveOtpCode*>();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->TextControl(CDlgSaveOtpCode::kCode)->text(), QStringLiteral("7F3A9C2155D0B4E1"));
  EXPECT_EQ(GetSettingString("OtpRecover"), "") << "shown once";
}

// The sign-in routes the orchestrator's addresses through the client's adapter; a window that
// ends without signing in (closed, or the privacy policy refused) has them removed again.
TEST_F(LoginWindowTest, HostRoutesOfTheSignInGoWhenTheWindowEndsWithoutSigningIn) {
  platform::StandinRouteHelper routes;
  // StandinRouteHelper records each route call it gets, so the test can read the add and delete
  // calls back.
  testing::ScopedPlatform with_routes(platform::Platform{.route_helper = &routes});
  StartSim();
  for (const bool refuse_policy : {false, true}) {
    SCOPED_TRACE(refuse_policy ? "policy refused" : "window closed");
    // Pending routes and recorded calls are cleared each round, so the checks below see only this
    // round's calls.
    ForgetHostRoutes();
    routes.ClearCalls();
    result_.reset();
    // A newer policy than the accepted one stops the sign-in after discovery.
    SetSettingString("PrivacyVersion", refuse_policy ? "20200101" : "newest");
    Open();
    Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
    Click(CLoginDlg::kContinueButton);
    if (refuse_policy) {
      ASSERT_TRUE(
          WaitFor([&] { return timers_.IsActive(dialog_.get(), CLoginDlg::kTimerConsent); }));
      QTimer::singleShot(50, [] {
        auto* policy = qobject_cast<CPrivacyPolicyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(policy, nullptr);
        QTest::mouseClick(policy->findChild<QAbstractButton*>(QStringLiteral("2")), Qt::LeftButton);
      });
      timers_.Fire(dialog_.get(), CLoginDlg::kTimerConsent);
    } else {
      ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage)) << PromptText().toStdString();
      // The caption's cancel button ends the window without a sign-in.
      QTest::mouseClick(dialog_->CaptionButton(kCommandCancel), Qt::LeftButton);
    }
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(*result_, QDialog::Rejected);
    const auto calls = routes.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) {
      // The simulator listens on the loopback address, so that address is the one routed during
      // the sign-in.
      return call.method == "AddHostRoutes" && call.addresses == "127.0.0.1";
    }));
    // The last recorded call removes the same address. Nothing is left to delete, and the log
    // shows the deletion.
    EXPECT_EQ(calls.back().method, "DeleteHostRoutes");
    EXPECT_EQ(calls.back().addresses, "127.0.0.1");
    EXPECT_EQ(HostRoutesToDelete(), "");
    EXPECT_NE(world_.LogText().find("Router to delete:127.0.0.1"), std::string::npos);
  }
}

class SecondFactorSignInTest : public LoginWindowTest {
 protected:
  // Types into whatever has the focus, one key at a time (the code boxes move the focus).
  void TypeIntoFocus(const QString& text) {
    // Keys go to the active window (a real X server without a window manager activates none).
    QApplication::setActiveWindow(dialog_.get());
    testing::ProcessEvents();
    // One key per loop with events run in between, so a focus move caused by one digit takes
    // effect before the next key is sent to the focused widget.
    for (QChar c : text) {
      QTest::keyClicks(QApplication::focusWidget(), QString(c));
      testing::ProcessEvents();
    }
  }
  // Until it returns true, `act` sees the modal window every 20 ms (modal dialogs run their own
  // loop inside the click or timer that opened them).
  // A dialog still open after 20 s is closed (the test fails, but does not hang).
  void WhileModal(std::function<bool(QWidget*)> act) {
    // Kept in a member so the timer outlives this call. The next WhileModal replaces it and so
    // stops the old one.
    modal_poll_ = std::make_unique<QTimer>();
    // Shared between the copies of the lambda, so every tick measures from the same start.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(modal_poll_.get(), &QTimer::timeout, [this, act, started] {
      QWidget* modal = QApplication::activeModalWidget();
      // After 20 seconds with a modal still open the test fails, rejects the dialog to end its
      // loop, and stops polling.
      if (modal && started->elapsed() > 20000) {
        ADD_FAILURE() << "the dialog did not finish: " << PromptText().toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        modal_poll_->stop();
      } else if (modal && act(modal)) {
        modal_poll_->stop();
      }
    });
    modal_poll_->start(20);
  }
  // As a user clicks into it first: the window becomes active, the edit takes the focus (and
  // drops its cue).
  static void TypeInto(QWidget* edit, const QString& text) {
    // The window is made active and the edit focused before typing, so the edit drops its cue
    // first.
    QApplication::setActiveWindow(edit->window());
    edit->setFocus();
    testing::ProcessEvents();
    QTest::keyClicks(edit, text);
    testing::ProcessEvents();
  }
  // Like SignInByPassword, but with any user and password and without its failure message.
  void SignIn(const QString& user, const QString& password) {
    Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
    Click(CLoginDlg::kContinueButton);
    ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage));
    Type(CLoginDlg::kUserEdit, user);
    Type(CLoginDlg::kPasswordEdit, password);
    QTest::keyClick(Edit(CLoginDlg::kPasswordEdit), Qt::Key_Return);
  }
  std::unique_ptr<QTimer> modal_poll_;
};

// A first sign-in binds an authenticator: the key from the binding page, the code computed here
// as the app would. A wrong code ends the attempt ("Incorrect one-time code"): back to the
// password page, the password to type again.
TEST_F(SecondFactorSignInTest, BindsAnAuthenticatorAndSignsInWithItsCode) {
  StartSim();
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage));
  auto bind_and_type = [&](bool right_code) {
    // The user "olga" is the one this test expects to reach the authenticator binding after the
    // password.
    Type(CLoginDlg::kUserEdit, QStringLiteral("olga"));
    Type(CLoginDlg::kPasswordEdit, QStringLiteral("Olga#2024"));
    QTest::keyClick(Edit(CLoginDlg::kPasswordEdit), Qt::Key_Return);
    ASSERT_TRUE(WaitForPage(LoginPage::OtpBindPage)) << PromptText().toStdString();
    CDlgSubOtpBind* bind = dialog_->BindPage();
    ASSERT_TRUE(bind->isVisible());
    // The copy button puts the authenticator key on the clipboard; the test reads it from there to
    // compute codes.
    QTest::mouseClick(bind->findChild<QAbstractButton*>(QString::number(CDlgSubOtpBind::kCopyKey)),
                      Qt::LeftButton);
    const std::string key = QApplication::clipboard()->text().toStdString();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(world_.LogText().find(key), std::string::npos) << "the key stays out of the log";
    // Return on the binding page moves on to the code page at once, with no request to wait for.
    QTest::keyClick(dialog_.get(), Qt::Key_Return);  // Next
    ASSERT_EQ(dialog_->Page(), LoginPage::OtpCodePage);
    // Codes are typed into whichever box has the focus, because each digit moves the focus to the
    // next box.
    TypeIntoFocus(
        QString::fromStdString(right_code ? testing::CurrentTotp(key) : testing::WrongTotp(key)));
    // The verify button is enabled only once every box holds a digit.
    ASSERT_TRUE(Button(CLoginDlg::kVerifyButton)->isEnabled());
    Click(CLoginDlg::kVerifyButton);
  };

  bind_and_type(false);
  ASSERT_TRUE(WaitFor([&] { return !dialog_->Busy() && !PromptText().isEmpty(); }));
  EXPECT_FALSE(result_.has_value());
  // A wrong code ends the whole attempt: back on the password page, the first code box cleared and
  // no token stored.
  EXPECT_EQ(dialog_->Page(), LoginPage::PasswordPage);
  EXPECT_TRUE(Edit(CLoginDlg::kDigitBoxes[0])->text().isEmpty() ||
              Edit(CLoginDlg::kDigitBoxes[0])->CueShown());
  EXPECT_TRUE(GetSettingString("AuthToken").empty());

  // The second round starts again from the password page and binds anew, this time typing the
  // right code.
  bind_and_type(true);
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
  // After the authenticator sign-in, OtpToken is stored as 1.
  EXPECT_EQ(GetSettingInt("OtpToken", 0), 1u);
}

// The sign-in asks for an SMS code: the phone dialog sends it (and locks Send), the typed code
// signs in.
TEST_F(SecondFactorSignInTest, ConfirmsTheSignInWithAnSmsCode) {
  StartSim([](nlohmann::json& s) {
    // The first user's sign-in now asks for a code sent by SMS to the phone number in the
    // scenario.
    s["tenants"][0]["users"][0]["signIn"] = {{"outcome", "sms"}, {"phoneNumber", "13800138000"}};
  });
  Open();
  SignIn(QStringLiteral("alice"), QStringLiteral("Alice#2024"));
  // The phone dialog is opened from this timer, which is fired by hand below.
  ASSERT_TRUE(WaitFor([&] { return timers_.IsActive(dialog_.get(), CLoginDlg::kTimerPhone); }))
      << PromptText().toStdString();
  int step = 0;
  // Registered before the timer fires, because Fire runs the phone dialog's modal loop and returns
  // only once the dialog closes.
  WhileModal([&](QWidget* modal) {
    auto* phone = qobject_cast<CDlgPhoneAuth*>(modal);
    if (!phone) return false;
    auto* send = phone->findChild<QAbstractButton*>(QString::number(CDlgPhoneAuth::kSendButton));
    if (step == 0) {
      EXPECT_EQ(phone->TextControl(CDlgPhoneAuth::kPhoneText)->text(),
                QStringLiteral("13800138000"));
      QTest::mouseClick(send, Qt::LeftButton);
      step = 1;
    } else if (step == 1 && PromptText() == QString::fromStdString(Text(213))) {
      EXPECT_FALSE(send->isEnabled()) << "locked after sending";
      EXPECT_TRUE(timers_.IsActive(phone, CDlgPhoneAuth::kTimerResend));
      TypeInto(phone->findChild<QWidget*>(QString::number(CDlgPhoneAuth::kCodeEdit)),
               QStringLiteral("135790"));
      QTest::mouseClick(
          phone->findChild<QAbstractButton*>(QString::number(CDlgPhoneAuth::kOkButton)),
          Qt::LeftButton);
      step = 2;
    }
    // Always false, so the poller keeps looking; once the dialog is gone no modal is found and
    // nothing happens.
    return false;  // watched until it closes
  });
  ASSERT_TRUE(timers_.Fire(dialog_.get(), CLoginDlg::kTimerPhone));  // runs the dialog
  // A step of 2 shows that both steps ran inside the dialog's loop before Fire returned.
  EXPECT_EQ(step, 2);
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
  EXPECT_FALSE(GetSettingString("AuthToken").empty());
}

// A lost phone: the recovery code opens the binding of a new authenticator.
TEST_F(SecondFactorSignInTest, RecoversALostAuthenticator) {
  // An "otp" outcome leads to the code page that offers the lost-phone way out.
  StartSim([](nlohmann::json& s) { s["tenants"][0]["users"][0]["signIn"] = {{"outcome", "otp"}}; });
  Open();
  SignIn(QStringLiteral("alice"), QStringLiteral("Alice#2024"));
  ASSERT_TRUE(WaitForPage(LoginPage::OtpCodeRecoverablePage)) << PromptText().toStdString();
  int tries = 0;
  // Registered before clicking the lost-phone link, because that click opens the recovery dialog's
  // modal loop.
  WhileModal([&](QWidget* modal) {
    auto* recover = qobject_cast<CDlgOtpRecover*>(modal);
    if (!recover) return false;
    auto* edit = recover->findChild<CImageEdit*>(QString::number(CDlgOtpRecover::kCodeEdit));
    auto* ok = recover->Button(CMessageDlgBase::kResultOk);
    if (tries == 0) {  // a hyphen makes it malformed: refused without a request
      // Text 1350 is shown at once with the hyphenated code, and the single recoverOtpKey request
      // counted at the end proves it was never sent.
      TypeInto(edit, QStringLiteral("7F3A-9C2155D0B4E"));
      QTest::mouseClick(ok, Qt::LeftButton);
      EXPECT_EQ(PromptText().toStdString(), Text(1350));
      tries = 1;
      return false;
    }
    // The edit still holds the refused text, so it is emptied before the right code is typed.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    TypeInto(edit, QStringLiteral("7F3A9C2155D0B4E1"));
    QTest::mouseClick(ok, Qt::LeftButton);
    tries = 2;
    return true;
  });
  Click(CLoginDlg::kLostPhone);
  EXPECT_EQ(tries, 2);
  ASSERT_TRUE(WaitForPage(LoginPage::OtpBindPage)) << PromptText().toStdString();
  // Recovery leads to the binding page with a QR code already in place and prompt text 1345.
  EXPECT_TRUE(dialog_->BindPage()->QrCode()->HasCode());
  EXPECT_EQ(PromptText().toStdString(), Text(1345));
  EXPECT_EQ(sim_.RequestsTo("/api/mobile/v2/recoverOtpKey").size(), 1u);
}

// The orchestrator wants a new password before going on: the page checks the tenant's rules as
// the user types, then the change; the user signs in again afterwards.
TEST_F(SecondFactorSignInTest, ChangesThePasswordTheOrchestratorAsksFor) {
  StartSim([](nlohmann::json& s) {
    s["tenants"][0]["users"][0]["signIn"] = {{"needResetPassword", true}};
  });
  Open();
  SignIn(QStringLiteral("alice"), QStringLiteral("Alice#2024"));
  ASSERT_TRUE(WaitForPage(LoginPage::ChangePasswordPage)) << PromptText().toStdString();
  EXPECT_FALSE(result_.has_value());
  CDlgSubChangePass* page = dialog_->ChangePasswordPage();
  auto field = [&](int id) { return page->findChild<CImageEdit*>(QString::number(id)); };
  auto* confirm = page->findChild<QAbstractButton*>(QString::number(CDlgSubChangePass::kConfirm));
  auto* warning = page->findChild<QWidget*>(QString::number(CDlgSubChangePass::kNewWarning));
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_FALSE(warning->isVisible()) << "an untouched field says nothing";

  TypeInto(field(CDlgSubChangePass::kOldPassword), QStringLiteral("Alice#2024"));
  TypeInto(field(CDlgSubChangePass::kNewPassword), QStringLiteral("short1"));
  // A new password of six characters is enough to show the warning with the hint about eight
  // characters, and confirm stays disabled.
  TypeInto(field(CDlgSubChangePass::kConfirmPassword), QStringLiteral("short1"));
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(page->Hint(CDlgSubChangePass::kNewPassword), QStringLiteral("At least 8 characters"));
  EXPECT_FALSE(confirm->isEnabled());
  // Typed and deleted again: the field says it misses a password.
  field(CDlgSubChangePass::kNewPassword)->setFocus();
  field(CDlgSubChangePass::kNewPassword)->selectAll();
  QTest::keyClick(field(CDlgSubChangePass::kNewPassword), Qt::Key_Backspace);
  testing::ProcessEvents();
  EXPECT_EQ(page->Hint(CDlgSubChangePass::kNewPassword).toStdString(), Text(1643));

  // The new password field was emptied above. The confirm field still holds the short text, so it
  // is emptied before the matching password is typed.
  TypeInto(field(CDlgSubChangePass::kNewPassword), QStringLiteral("Alice#2031"));
  field(CDlgSubChangePass::kConfirmPassword)->selectAll();
  QTest::keyClick(field(CDlgSubChangePass::kConfirmPassword), Qt::Key_Backspace);
  TypeInto(field(CDlgSubChangePass::kConfirmPassword), QStringLiteral("Alice#2031"));
  // Only with all three fields valid and matching does confirm become enabled and the warning
  // disappear.
  ASSERT_TRUE(confirm->isEnabled());
  EXPECT_FALSE(warning->isVisible());
  bool noticed = false;
  // The success notice is modal and opens inside the confirm click, so the poller is set up before
  // that click.
  WhileModal([&](QWidget* modal) {
    auto* notice = qobject_cast<CDlgPasswordResetOk*>(modal);
    if (!notice) return false;
    noticed = true;
    QTest::mouseClick(notice->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
    return true;
  });
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return noticed && dialog_->Page() == LoginPage::PasswordPage; }))
      << PromptText().toStdString();
  // Exactly one reset request. The user is back on the password page with no token and an empty
  // password, and must sign in again.
  EXPECT_EQ(sim_.RequestsTo("/api/mobile/v2/resetpassword").size(), 1u);
  EXPECT_TRUE(GetSettingString("AuthToken").empty());
  EXPECT_TRUE(Edit(CLoginDlg::kPasswordEdit)->text().isEmpty() ||
              Edit(CLoginDlg::kPasswordEdit)->CueShown());
  EXPECT_FALSE(result_.has_value());
}

// Forgotten password by SMS: the account, a code, a new password the tenant's rules refuse
// before anything is sent, then one they accept; the new password signs in.
TEST_F(SecondFactorSignInTest, ResetsAForgottenPasswordByPhone) {
  StartSim([](nlohmann::json& s) {
    // Reset method 1 offers SMS only; the scenario gives the masked phone shown on stage 1.
    s["tenants"][0]["users"][0]["reset"] = {{"method", 1}, {"phone", "138****8000"}};
  });
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage));
  Click(CLoginDlg::kForgotLink);
  ASSERT_EQ(dialog_->Page(), LoginPage::ForgotPasswordPage);
  CDlgSubForgetPassword* page = dialog_->ForgetPasswordPage();
  auto find = [&](int id) { return page->findChild<QWidget*>(QString::number(id)); };
  // Empties the field and types, like the fixture's Type but for the reset page's controls.
  auto type = [&](int id, const QString& text) {
    auto* edit = static_cast<CImageEdit*>(find(id));
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    testing::ProcessEvents();
  };
  EXPECT_FALSE(find(CDlgSubForgetPassword::kSubmit)->isEnabled()) << "no account yet";
  type(CDlgSubForgetPassword::kAccountEdit, QStringLiteral("alice"));
  QTest::mouseClick(static_cast<QAbstractButton*>(find(CDlgSubForgetPassword::kSubmit)),
                    Qt::LeftButton);
  // Submit with an account moves the page to stage 1 once the simulator answers.
  ASSERT_TRUE(WaitFor([&] { return page->Stage() == 1; })) << PromptText().toStdString();
  EXPECT_TRUE(find(CDlgSubForgetPassword::kSendSms)->isVisible());
  EXPECT_FALSE(find(CDlgSubForgetPassword::kSwitch)->isVisible()) << "SMS only";
  EXPECT_EQ(static_cast<QLabel*>(find(CDlgSubForgetPassword::kMaskedPhone))->text(),
            QStringLiteral("138****8000"));

  auto* send = static_cast<QAbstractButton*>(find(CDlgSubForgetPassword::kSendSms));
  QTest::mouseClick(send, Qt::LeftButton);
  // Send is disabled and the resend timer started within the click, before any answer arrives.
  EXPECT_FALSE(send->isEnabled());
  EXPECT_TRUE(timers_.IsActive(page, CDlgSubForgetPassword::kTimerSmsResend));
  ASSERT_TRUE(WaitForPrompt(QString::fromStdString(Text(1409)))) << PromptText().toStdString();
  // Send is still disabled after text 1409 appears, since only the resend timer unlocks it and it
  // is never fired.
  EXPECT_FALSE(send->isEnabled()) << "locked for a minute after a code went out";

  // Counted before the short password, so an unchanged count shows that the refusal sent nothing.
  const size_t resets = sim_.RequestsTo("/api/mobile/v2/forgotpassword").size();
  type(CDlgSubForgetPassword::kCodeEdit, QStringLiteral("246810"));
  type(CDlgSubForgetPassword::kNewPassword, QStringLiteral("short1"));
  type(CDlgSubForgetPassword::kConfirmPassword, QStringLiteral("short1"));
  // Return in the confirm field submits. A six-character password is refused on the page, with the
  // hint as prompt and the warning shown.
  QTest::keyClick(find(CDlgSubForgetPassword::kConfirmPassword), Qt::Key_Return);
  EXPECT_EQ(PromptText(), QStringLiteral("At least 8 characters"));
  EXPECT_TRUE(find(CDlgSubForgetPassword::kNewWarning)->isVisible());
  EXPECT_EQ(sim_.RequestsTo("/api/mobile/v2/forgotpassword").size(), resets);

  type(CDlgSubForgetPassword::kNewPassword, QStringLiteral("Alice#2030"));
  type(CDlgSubForgetPassword::kConfirmPassword, QStringLiteral("Alice#2030"));
  bool noticed = false;
  // The success notice opens modally inside the confirm click, so the poller must be waiting
  // before it.
  WhileModal([&](QWidget* modal) {
    auto* notice = qobject_cast<CDlgPasswordResetOk*>(modal);
    if (!notice) return false;
    noticed = true;
    QTest::mouseClick(notice->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
    return true;
  });
  QTest::mouseClick(static_cast<QAbstractButton*>(find(CDlgSubForgetPassword::kConfirm)),
                    Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return noticed && dialog_->Page() == LoginPage::PasswordPage; }))
      << PromptText().toStdString();
  // After a successful reset the page is back at stage 0, and the new password below signs in.
  EXPECT_EQ(page->Stage(), 0);

  Type(CLoginDlg::kUserEdit, QStringLiteral("alice"));
  Type(CLoginDlg::kPasswordEdit, QStringLiteral("Alice#2030"));
  QTest::keyClick(Edit(CLoginDlg::kPasswordEdit), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
}

// An account that can be reset either way: stage 1 shows the masked phone number and the masked
// mailbox, and the controls of the chosen channel; the switch changes the channel, not what is
// shown of the account.
TEST_F(SecondFactorSignInTest, AResetWithBothChannelsShowsBothAddresses) {
  StartSim([](nlohmann::json& s) {
    // Method 0 offers both channels, so the scenario gives a masked phone and a masked mailbox.
    s["tenants"][0]["users"][0]["reset"] = {
        {"method", 0}, {"phone", "138****8000"}, {"mailbox", "a***@acme.example"}};
  });
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage));
  Click(CLoginDlg::kForgotLink);
  CDlgSubForgetPassword* page = dialog_->ForgetPasswordPage();
  auto find = [&](int id) { return page->findChild<QWidget*>(QString::number(id)); };
  TypeInto(find(CDlgSubForgetPassword::kAccountEdit), QStringLiteral("alice"));
  QTest::mouseClick(static_cast<QAbstractButton*>(find(CDlgSubForgetPassword::kSubmit)),
                    Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return page->Stage() == 1; })) << PromptText().toStdString();
  auto* phone = static_cast<QLabel*>(find(CDlgSubForgetPassword::kMaskedPhone));
  auto* mailbox = static_cast<QLabel*>(find(CDlgSubForgetPassword::kMaskedMailbox));
  ASSERT_TRUE(find(CDlgSubForgetPassword::kSwitch)->isVisible());
  std::optional<bool> sms_before;
  // The loop checks the page as first shown and again after one switch. The switch is clicked at
  // the end of each pass.
  for (int switched = 0; switched < 2; ++switched) {
    SCOPED_TRACE(switched ? "after the switch" : "as shown first");
    EXPECT_TRUE(phone->isVisible());
    EXPECT_TRUE(mailbox->isVisible());
    EXPECT_EQ(phone->text(), QStringLiteral("138****8000"));
    EXPECT_EQ(mailbox->text(), QStringLiteral("a***@acme.example"));
    // Both masked addresses are shown at once, in places that do not overlap.
    EXPECT_FALSE(phone->geometry().intersects(mailbox->geometry()));
    const bool sms = find(CDlgSubForgetPassword::kSendSms)->isVisible();
    // Exactly one of the two send buttons is visible, the one for the channel now chosen.
    EXPECT_NE(sms, find(CDlgSubForgetPassword::kSendMail)->isVisible()) << "one channel's controls";
    // From the second pass on, the visible send button must differ from the first pass's, so the
    // switch changed the channel.
    if (sms_before) EXPECT_NE(sms, *sms_before) << "the switch changes the channel";
    sms_before = sms;
    QTest::mouseClick(static_cast<QAbstractButton*>(find(CDlgSubForgetPassword::kSwitch)),
                      Qt::LeftButton);
  }
}

// The orchestrator is being upgraded (502): the page fetches its notice and shows it.
TEST_F(SecondFactorSignInTest, AResetDuringAServerUpgradeShowsTheOrchestratorsNotice) {
  StartSim([](nlohmann::json& s) {
    // Only the query for the reset mode fails with 502; the notice in the scenario is what the
    // page is expected to fetch.
    s["faults"]["/api/mobile/v2/forgotpassword/mode"] = {{"status", 502}};
    s["notice"] = {{"id", "n-reset"},
                   {"type", "upgrade"},
                   {"template", "upgrade"},
                   {"state", "run"},
                   {"message_en", "Back at ${endTime}."},
                   {"startTime", 1700000000},
                   {"endTime", 4102444800},
                   {"currentTime", 1700003600}};
  });
  Open();
  Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
  Click(CLoginDlg::kContinueButton);
  ASSERT_TRUE(WaitForPage(LoginPage::PasswordPage));
  Click(CLoginDlg::kForgotLink);
  CDlgSubForgetPassword* page = dialog_->ForgetPasswordPage();
  auto* account =
      page->findChild<CImageEdit*>(QString::number(CDlgSubForgetPassword::kAccountEdit));
  // The account edit is fresh and holds only its cue, which focus removes, so typing needs no
  // clearing first.
  account->setFocus();
  QTest::keyClicks(account, QStringLiteral("alice"));
  QTest::mouseClick(
      page->findChild<QAbstractButton*>(QString::number(CDlgSubForgetPassword::kSubmit)),
      Qt::LeftButton);
  CDlgOrchUpgradeNotice* notice = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    // The notice is looked for among the children of the login dialog's window.
    return (notice = dialog_->window()->findChild<CDlgOrchUpgradeNotice*>()) != nullptr;
  })) << PromptText().toStdString();
  // The page stays at stage 0, and a request for the upgrade notice reached the simulator.
  EXPECT_EQ(page->Stage(), 0);
  EXPECT_FALSE(sim_.RequestsTo("/api/mobile/v2/upgradeNotice").empty());
}

class BrowserSignInTest : public LoginWindowTest {
 protected:
  void StartSsoSim(const std::function<void(nlohmann::json&)>& edit = {}) {
    StartSim([&](nlohmann::json& s) {
      // Tenant 10086 gets single sign-on without password sign-in; the user's sign-in hands out a
      // fixed token. `edit` runs after these, so a test can change them.
      s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false},
                                  {"sso", nlohmann::json::object()}};
      s["tenants"][0]["users"][0]["signIn"] = {{"token", "tok-alice-sso"}};
      if (edit) edit(s);
    });
    // Every browser test here requires the instance channel to be listening before the window
    // opens.
    ASSERT_EQ(ListenForSecondCopies(), platform::InstanceChannel::ListenResult::kListening);
  }
  void UseBrowser(testing::BrowserMode mode) {
    // The browser variable points at a generated script whose mode, follow or idle, decides
    // whether the sign-in comes back. The script writes to the report file.
    setenv(platform::kBrowserVariable,
           testing::WriteTestBrowserScript(dir_.path(), mode, dir_.File("report")).c_str(), 1);
  }
  void ToExternalPage() {
    Open();
    Type(CLoginDlg::kCustomerEdit, QStringLiteral("acme"));
    Click(CLoginDlg::kContinueButton);
    // With password sign-in off for this tenant, Continue leads to the page of external buttons.
    ASSERT_TRUE(WaitForPage(LoginPage::ExternalSignInPage)) << PromptText().toStdString();
  }
};

TEST_F(BrowserSignInTest, SignsInThroughTheBrowserWithTheLoadingDisplay) {
  StartSsoSim([](nlohmann::json& s) {
    // The code exchange takes a while: long enough to look at the window meanwhile.
    s["faults"]["/api/mobile/v2/auth"] = {{"delay_ms", 1500}};
  });
  UseBrowser(testing::BrowserMode::kFollow);
  ToExternalPage();
  EXPECT_TRUE(Find<QWidget>(CLoginDlg::kSsoButton)->isVisible());
  EXPECT_FALSE(Find<QWidget>(CLoginDlg::kUserEdit)->isVisible());
  auto* spinner = Find<CRotateStatic>(CLoginDlg::kLoadingSpinner);
  auto* loading_text = Find<QLabel>(CLoginDlg::kLoadingText);
  EXPECT_FALSE(spinner->isVisible());
  Click(CLoginDlg::kSsoButton);
  // The redirect came back: the window shows that it finishes the sign-in, in place of the
  // external buttons.
  ASSERT_TRUE(WaitFor([&] { return spinner->isVisible() || result_.has_value(); }))
      << PromptText().toStdString();
  ASSERT_FALSE(result_.has_value());
  EXPECT_TRUE(spinner->Spinning());
  EXPECT_TRUE(loading_text->isVisible());
  EXPECT_EQ(loading_text->text(), UiText(1635));
  // While the sign-in finishes, the loading text 1635 and the spinning spinner take the place of
  // the external buttons, and the window is busy.
  EXPECT_FALSE(Find<QWidget>(CLoginDlg::kSsoButton)->isVisible());
  EXPECT_TRUE(dialog_->Busy());
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
  EXPECT_EQ(GetSettingString("AuthToken"), "tok-alice-sso");
}

// The last sign-in found external methods: the window opens on the password page with the link
// to them, and the link leads to their buttons, which sign in, before this run asked the tenant.
TEST_F(BrowserSignInTest, TheExternalPageAfterStartHasTheMethodsOfTheLastSignIn) {
  // Listening starts once; the simulator is restarted for each case below.
  ASSERT_EQ(ListenForSecondCopies(), platform::InstanceChannel::ListenResult::kListening);
  UseBrowser(testing::BrowserMode::kFollow);
  struct Case {
    const char* name;
    bool sso;
    int button, other;
    const char* method;
  } cases[] = {
      {"single sign-on", true, CLoginDlg::kSsoButton, CLoginDlg::kDingTalkButton, "sso"},
      {"DingTalk", false, CLoginDlg::kDingTalkButton, CLoginDlg::kSsoButton, "dingding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's simulator is stopped before this case's scenario starts.
    if (sim_.running()) ASSERT_TRUE(sim_.Stop());
    StartSim([&](nlohmann::json& s) {
      // Password sign-in is on, plus exactly one external method per case: single sign-on or one
      // DingTalk organisation.
      s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", true}};
      if (c.sso)
        s["authConfig"]["10086"]["sso"] = nlohmann::json::object();
      else
        s["authConfig"]["10086"]["dingTalk"] = {
            {{"organizationName", "Acme"}, {"organizationId", "org-1"}, {"user", "alice"}}};
      s["tenants"][0]["users"][0]["signIn"] = {{"token", "tok-alice-external"}};
    });
    // What the last run stored; nothing asked in this one yet.
    ResetAuthConfigForTesting();
    SetSettingString("CustomerId", "10086");
    SetSettingBinaryString("CustomerIdStr", "acme");
    SetSettingString("AuthUrl", "");  // this case's simulator is found by discovery
    SetSettingInt("EnableOuterAuth2", 0);
    SetSettingString("AuthToken", "");
    // These two flags are the stored methods that choose which external button the window offers
    // at start.
    SetSettingInt("LastSupportSso", c.sso ? 1 : 0);
    SetSettingInt("LastSupportDingDing", c.sso ? 0 : 1);
    result_.reset();
    Open();
    // A remembered external method makes the window open on the password page that carries the
    // link to the external page.
    ASSERT_EQ(dialog_->Page(), LoginPage::PasswordAndExternalPage);
    // The toggle link switches pages at once; only the stored method's button is shown, and the
    // link stays as the way back.
    Click(CLoginDlg::kToggleLink);
    ASSERT_EQ(dialog_->Page(), LoginPage::ExternalSignInPage);
    ASSERT_TRUE(Find<QWidget>(c.button)->isVisible());
    EXPECT_FALSE(Find<QWidget>(c.other)->isVisible());
    EXPECT_TRUE(Find<QWidget>(CLoginDlg::kToggleLink)->isVisible()) << "the way back";
    Click(c.button);
    ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
    EXPECT_EQ(*result_, QDialog::Accepted);
    EXPECT_EQ(GetSettingString("AuthToken"), "tok-alice-external");
    // A successful external sign-in stores "sso" or "dingding" as the method used.
    EXPECT_EQ(GetSettingString("LastSsoAuthMethod"), c.method);
  }
}

// The browser never comes back: the page is usable again after 5 s, and closing the window
// ends the waiting sign-in.
TEST_F(BrowserSignInTest, AnUnfinishedBrowserSignInCanBeGivenUp) {
  StartSsoSim();
  UseBrowser(testing::BrowserMode::kIdle);
  ToExternalPage();
  Click(CLoginDlg::kSsoButton);
  // With the idle browser nothing comes back: the window shows warning 1289, keeps waiting for the
  // redirect and stays busy.
  ASSERT_TRUE(WaitForPrompt(QString::fromStdString(Text(1289))));
  EXPECT_EQ(CDlgTopPrompt::Current(dialog_.get())->kind(), CDlgTopPrompt::kWarning);
  EXPECT_TRUE(BrowserRedirectWaiting());
  EXPECT_TRUE(dialog_->Busy());
  // The unbusy timer is fired by hand; the page is usable again while the wait for the redirect
  // continues.
  ASSERT_TRUE(timers_.Fire(dialog_.get(), CLoginDlg::kTimerUnbusy));
  EXPECT_FALSE(dialog_->Busy());
  QTest::mouseClick(dialog_->CaptionButton(kCommandCancel), Qt::LeftButton);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QDialog::Rejected);
  // Cancel ends the window at once, and the redirect wait ends afterwards, so it is waited for
  // instead of checked straight away.
  EXPECT_TRUE(WaitFor([] { return !BrowserRedirectWaiting(); }));
  EXPECT_TRUE(GetSettingString("AuthToken").empty());
}

// Two DingTalk organisations: the organisation page lists them in order, the chosen one signs in
// through the browser.
TEST_F(BrowserSignInTest, DingTalkWithTwoOrganisationsSignsInThroughTheChosenOne) {
  StartSim([](nlohmann::json& s) {
    s["authConfig"]["10086"] = {
        {"supportedOrdinaryAuthentication", false},
        {"dingTalk",
         {{{"organizationName", "Acme East"}, {"organizationId", "org-1"}, {"user", "alice"}},
          {{"organizationName", "Acme West Research and Development Centre"},
           {"organizationId", "org-2"},
           {"user", "alice"}}}}};
  });
  ASSERT_EQ(ListenForSecondCopies(), platform::InstanceChannel::ListenResult::kListening);
  UseBrowser(testing::BrowserMode::kFollow);
  ToExternalPage();
  Click(CLoginDlg::kDingTalkButton);
  // With several organisations, the DingTalk button leads at once to the organisation page instead
  // of opening the browser.
  ASSERT_EQ(dialog_->Page(), LoginPage::OrganizationPage);
  CDlgSubTeam* team = dialog_->TeamPage();
  ASSERT_TRUE(team->isVisible());
  ASSERT_EQ(team->Buttons().size(), 2);
  EXPECT_EQ(team->Buttons()[0]->text(), QStringLiteral("Acme East"));
  // The long second name is shortened with "...", and its tooltip carries the whole name made
  // plain by PlainToolTip.
  EXPECT_TRUE(team->Buttons()[1]->text().endsWith(QLatin1String("...")));
  EXPECT_EQ(team->Buttons()[1]->toolTip(),
            PlainToolTip(QStringLiteral("Acme West Research and Development Centre")));
  QTest::mouseClick(team->Buttons()[1], Qt::LeftButton);
  // Once one organisation's sign-in starts, the other buttons are disabled.
  EXPECT_FALSE(team->Buttons()[0]->isEnabled()) << "one organisation at a time";
  ASSERT_TRUE(WaitFor([&] { return result_.has_value(); })) << PromptText().toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);
  // The chosen organisation's id and the DingTalk method are stored after the sign-in.
  EXPECT_EQ(GetSettingString("LastDingDingid"), "org-2");
  EXPECT_EQ(GetSettingString("LastSsoAuthMethod"), "dingding");
}

// Six organisations make a list taller than the page: a wheel notch scrolls it 60 pixels. The
// list is built when the page is entered: a redraw of the page while a sign-in runs (the worker's
// WM_USER+28) keeps its buttons as they are, disabled.
TEST_F(BrowserSignInTest, TheOrganisationListScrollsByTheWheelAndIsBuiltOnEntering) {
  StartSim([](nlohmann::json& s) {
    nlohmann::json organisations = nlohmann::json::array();
    for (int i = 1; i <= 6; ++i)
      organisations.push_back({{"organizationName", "Acme " + std::to_string(i)},
                               {"organizationId", "org-" + std::to_string(i)},
                               {"user", "alice"}});
    s["authConfig"]["10086"] = {{"supportedOrdinaryAuthentication", false},
                                {"dingTalk", organisations}};
  });
  ASSERT_EQ(ListenForSecondCopies(), platform::InstanceChannel::ListenResult::kListening);
  // The idle browser never returns, so the sign-in started below stays busy for the redraw check.
  UseBrowser(testing::BrowserMode::kIdle);
  ToExternalPage();
  Click(CLoginDlg::kDingTalkButton);
  ASSERT_EQ(dialog_->Page(), LoginPage::OrganizationPage);
  CDlgSubTeam* team = dialog_->TeamPage();
  ASSERT_EQ(team->Buttons().size(), 6);
  QScrollBar* bar = team->ScrollArea()->verticalScrollBar();
  // A maximum above 60 leaves room for one full notch of scrolling.
  ASSERT_GT(bar->maximum(), 60);
  EXPECT_EQ(bar->value(), 0);
  QWidget* viewport = team->ScrollArea()->viewport();
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  // The wheel event goes straight to the viewport at its middle. An angle delta of -120 is one
  // notch down and +120 one notch up.
  auto wheel = [&](int delta) {
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(-120);
  EXPECT_EQ(bar->value(), 60);
  wheel(120);
  EXPECT_EQ(bar->value(), 0);

  // Kept before the click, so the redraw below can be checked against these same button pointers.
  const QVector<CImageButton*> buttons = team->Buttons();
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  ASSERT_TRUE(dialog_->Busy());
  // Posted through the dialog's message sink as the worker would post it, then run by processing
  // events.
  dialog_->Sink()->Post(kWmUser + 28, 0, 0);  // the page is drawn again
  testing::ProcessEvents();
  // The list keeps the same buttons instead of being rebuilt, and every one stays disabled while
  // the sign-in runs.
  EXPECT_EQ(team->Buttons(), buttons) << "the same buttons";
  for (CImageButton* button : team->Buttons()) EXPECT_FALSE(button->isEnabled());
}

}  // namespace
}  // namespace veltrano::ui

namespace veltrano::ui {
namespace {

// The orchestrator answers the sign-in with 502 while it is being upgraded: the window asks for
// the notice and shows it (it must be read) instead of an error.
TEST_F(LoginWindowTest, AnUpgradingOrchestratorShowsItsNotice) {
  StartSim([](nlohmann::json& s) {
    // Every auth request, up to 100 of them, fails with 502, so the sign-in keeps getting the
    // upgrade answer.
    s["faults"]["/api/mobile/v2/auth"] = {{"status", 502}, {"times", 100}};
    s["notice"] = {{"id", "n-login"},           {"type", "upgrade"},
                   {"template", "upgrade"},     {"state", "run"},
                   {"startTime", 1700000000},   {"endTime", 4102444800},
                   {"currentTime", 1700000100}, {"message_en", "Back at ${endTime}."}};
  });
  Open();
  SignInByPassword(QStringLiteral("Alice#2024"));
  CDlgOrchUpgradeNotice* notice = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (notice = dialog_->findChild<CDlgOrchUpgradeNotice*>()); }))
      << PromptText().toStdString();
  EXPECT_EQ(notice->TitleControl()->text(), UiText(1633));
  // The ${endTime} placeholder has been replaced, so only the fixed start of the message is
  // compared.
  EXPECT_TRUE(notice->MessageControl()->toPlainText().startsWith("Back at "));
  EXPECT_FALSE(dialog_->Busy());
  QTest::mouseClick(notice->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  // Confirming the notice stores its id. The window stays open with no result, since the sign-in
  // is not over.
  EXPECT_EQ(GetSettingString("UpgradeNoteId"), "n-login");
  EXPECT_FALSE(result_.has_value());  // still signing in
}

// A suite of its own on the same fixture; only its name differs.
class ScaledTenantLogoTest : public LoginWindowTest {};

// The tenant's mark downloaded for this scale shows on the login header and in the main window's
// navigation column, one picture pixel per device pixel; without the tenant's permission the
// built-in pictures stay.
TEST_F(ScaledTenantLogoTest, ShownInBothWindowsAtTheDisplayScale) {
  const int index = LogoScaleIndex(testing::RunScale());
  // The square mark's side is the logo height for the run's scale, so each picture pixel is meant
  // to cover one device pixel.
  const int side = LogoHeight(false, index);
  const QString folder = QString::fromStdString(CustomerLogoFolder("10086"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QImage mark(side, side, QImage::Format_ARGB32);
  mark.fill(QColor(0xE0, 0x40, 0x90));
  // The mark is saved under the file name the client reads for this scale, in the folder of tenant
  // 10086.
  ASSERT_TRUE(mark.save(folder + "/" + QString::fromStdString(LogoFileName(false, index)), "PNG"));
  SetSettingString("CustomerId", "10086");

  // Without the tenant's permission the window has no customer-logo label, even though the file is
  // there.
  SetSettingInt("SupportCustomLogo", 0);
  Open();
  EXPECT_EQ(dialog_->findChild<QLabel*>(QStringLiteral("customer-logo")), nullptr);
  // The first window is destroyed before the permission changes, so the next Open builds its
  // header anew.
  dialog_.reset();

  SetSettingInt("SupportCustomLogo", 1);
  Open();
  auto* header_logo = dialog_->findChild<QLabel*>(QStringLiteral("customer-logo"));
  ASSERT_NE(header_logo, nullptr);
  const double dpr = dialog_->devicePixelRatioF();
  // The label's logical width times the device pixel ratio must match the picture's side within
  // one pixel.
  EXPECT_NEAR(header_logo->width() * dpr, side, 1.0);
  const QImage login = testing::Render(dialog_.get());
  const QPoint centre = header_logo->geometry().center();
  // The rendered shot is in device pixels, so the label's logical centre is scaled by the ratio
  // before it is sampled.
  EXPECT_EQ(login.pixelColor(QPoint(centre.x() * dpr, centre.y() * dpr)), QColor(0xE0, 0x40, 0x90));

  CMainDlg main_window(nullptr, false);
  main_window.show();
  testing::ProcessEvents();
  auto* avatar = main_window.findChild<QLabel*>(QString::number(CMainDlg::kAvatar));
  ASSERT_NE(avatar, nullptr);
  const QImage shown = testing::Render(&main_window);
  const QPoint at = avatar->geometry().center();
  EXPECT_EQ(shown.pixelColor(QPoint(at.x() * dpr, at.y() * dpr)), QColor(0xE0, 0x40, 0x90));
}

}  // namespace
}  // namespace veltrano::ui

namespace veltrano::ui {
namespace {

// The privacy dialog in both languages: the paragraphs as tall as their wrapped text, the
// sentence's parts one after the other (the agreement link right after the first part's text and
// 6 wider than its own, the middle part 6 after the link's text, the policy link right after the
// middle part's text, the last part 5 after the policy link's text), and nothing reaching the
// buttons.
TEST(ScaledPrivacyPolicyTest, SentencePartsFollowEachOtherAndClearTheButtons) {
  // A plain TEST without the fixture, so it makes its own isolated foundation.
  testing::IsolatedFoundation world;
  for (const uint32_t language : {1033u, 2052u}) {
    SCOPED_TRACE(language);
    SetUiLanguage(language);
    // Each language also needs its own message module, so the dialog's texts and widths come from
    // that language.
    SelectMessageModule(language == 2052 ? "zh" : "en");
    CPrivacyPolicyDlg dialog(QStringLiteral("Updated on May 15, 2023"));
    dialog.show();
    testing::ProcessEvents();
    auto part = [&](int id) {
      QWidget* widget = dialog.findChild<QWidget*>(QString::number(id));
      EXPECT_NE(widget, nullptr) << id;
      return widget;
    };
    auto text_width = [&](int id) {
      QWidget* widget = part(id);
      // The text property serves labels and buttons alike, so the width is that of the part's text
      // in its own font.
      return QFontMetrics(widget->font()).horizontalAdvance(widget->property("text").toString());
    };
    struct Step {
      int before, next, after_text;
    } const steps[] = {{1061, 1405, 0}, {1405, 1087, 6}, {1087, 1060, 0}, {1060, 1089, 5}};
    for (const Step& step : steps) {
      // A part wrapped onto the next line has no x to compare, so the pair is skipped.
      if (part(step.next)->y() != part(step.before)->y()) continue;  // on the next line
      EXPECT_EQ(part(step.next)->x(),
                part(step.before)->x() + text_width(step.before) + step.after_text)
          << step.next;
    }
    // Both links are 6 wider than their text.
    EXPECT_EQ(part(1405)->width(), text_width(1405) + 6);
    EXPECT_EQ(part(1060)->width(), text_width(1060) + 6);

    for (int id : {1059, 1086}) {
      auto* paragraph = static_cast<QLabel*>(part(id));
      // A paragraph at least as tall as heightForWidth at its width shows all of its wrapped
      // lines.
      EXPECT_GE(paragraph->height(), paragraph->heightForWidth(paragraph->width())) << id;
    }
    // geometry().bottom() is the last row inside, so a bottom not below the next part's top means
    // the two do not overlap.
    EXPECT_LE(part(1059)->geometry().bottom(), part(1086)->y());
    EXPECT_LE(part(1086)->geometry().bottom(), part(1061)->y());
    // The higher of the two buttons, named 1 and 2, sets the line the sentence parts must stay 8
    // above.
    const int buttons_top = std::min(part(1)->y(), part(2)->y());
    for (int id : {1061, 1405, 1087, 1060, 1089})
      EXPECT_LE(part(id)->geometry().bottom() + 8, buttons_top) << id;
    EXPECT_LE(part(1)->geometry().bottom(), dialog.height() - 8);
  }
  // English is put back after the loop, because this test has no fixture to reset the language for
  // the next test.
  SetUiLanguage(1033);
  SelectMessageModule("en");
}

}  // namespace
}  // namespace veltrano::ui
