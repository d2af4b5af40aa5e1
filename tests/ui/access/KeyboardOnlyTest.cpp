// A user without a mouse, against a real zorvik-sim and the simulated dispatch process: sign in,
// connect, open the settings and switch the autostart on, disconnect, quit. Only key presses,
// each sent where the keyboard focus is (as the window system would), and the focus is always
// on a control the user can see.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <future>
#include <optional>

#include "EngineSession.h"
#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "api/EngineApi.h"
#include "auth/AuthConfig.h"
#include "auth/LoginState.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/AbstractSocketSignInGuard.h"
#include "platform/linux/UnixSocketInstanceChannel.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/login/CLoginDlg.h"
#include "ui/main/AutostartEntry.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using namespace std::chrono_literals;

class KeyboardOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
      saved_env_.emplace_back(
          name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);  // the autostart entry
    SetUiLanguage(1033);
    SelectMessageModule("en");
    ResetAuthConfigForTesting();
    SetPrivacyAgreedNow(false);
  }

  void TearDown() override {
    login_.reset();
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
    if (channel_) channel_->StopListening();
    scope_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  // The window that has the keyboard: the modal prompt in front, else the active window.
  QWidget* KeyWindow() const {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return window_ ? static_cast<QWidget*>(window_.get()) : login_.get();
  }
  QWidget* Focus() const {
    QWidget* window = KeyWindow();
    return window && window->focusWidget() ? window->focusWidget() : window;
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = Focus();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
    testing::ProcessEvents();
  }
  void TypeText(const QString& text) {
    QTest::keyClicks(Focus(), text);
    testing::ProcessEvents();  // the edits' change messages are queued
  }
  // Tab (or Shift+Tab) until the control named `name` has the focus; every stop is visible.
  bool TabTo(const QString& name, bool backwards = false) {
    for (int i = 0; i < 40; ++i) {
      QWidget* focus = Focus();
      if (focus && focus->objectName() == name) return true;
      Press(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
      focus = Focus();
      EXPECT_TRUE(focus && focus->isVisible()) << "the focus went where nobody sees it";
    }
    return false;
  }
  bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
    return QTest::qWaitFor(condition, ms);
  }

  testing::TempDir dir_;
  testing::EngineSession session_;
  std::unique_ptr<platform::UnixSocketInstanceChannel> channel_;
  std::unique_ptr<platform::AbstractSocketSignInGuard> guard_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  std::unique_ptr<CLoginDlg> login_;
  std::unique_ptr<CMainDlg> window_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  testing::ManualUiTimers timers_;
};

TEST_F(KeyboardOnlyTest, SignInConnectSettingsDisconnectAndQuit) {
  ASSERT_TRUE(session_.Start());
  channel_ = std::make_unique<platform::UnixSocketInstanceChannel>(dir_.path());
  guard_ = std::make_unique<platform::AbstractSocketSignInGuard>(dir_.File("guard.lock"));
  scope_ = std::make_unique<testing::ScopedPlatform>(
      platform::Platform{.instance_channel = channel_.get(), .sign_in_guard = guard_.get()});
  // A first start: nothing remembered of the engine's own sign-in.
  for (const char* key : {"CustomerId", "CustomerIdStr", "Username", "Password", "AuthToken"})
    RemoveSetting(key);
  SetSettingInt("AgreePrivacyPolicy", 1);

  // Sign-in: the customer page has the focus on Continue; Shift+Tab reaches the customer ID.
  login_ = std::make_unique<CLoginDlg>(QString());
  std::optional<int> result;
  QObject::connect(login_.get(), &QDialog::finished, [&](int r) { result = r; });
  login_->show();
  login_->activateWindow();
  testing::ProcessEvents();
  ASSERT_EQ(login_->Page(), LoginPage::CustomerIdPage);
  ASSERT_TRUE(TabTo(QString::number(CLoginDlg::kCustomerEdit), true));
  TypeText(QStringLiteral("acme"));
  Press(Qt::Key_Return);
  ASSERT_TRUE(
      WaitFor([&] { return login_->Page() == LoginPage::PasswordPage && !login_->Busy(); }));
  // The password page puts the focus on the empty user name; Tab goes on to the password.
  ASSERT_EQ(Focus()->objectName(), QString::number(CLoginDlg::kUserEdit));
  TypeText(QStringLiteral("alice"));
  Press(Qt::Key_Tab);
  ASSERT_EQ(Focus()->objectName(), QString::number(CLoginDlg::kPasswordEdit));
  TypeText(QStringLiteral("Alice#2024"));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return result.has_value(); })) << static_cast<int>(login_->Page());
  ASSERT_EQ(*result, QDialog::Accepted);
  login_.reset();

  // Connect: Tab to the connect button, Enter.
  window_ = std::make_unique<CMainDlg>(nullptr, false);
  std::optional<int> ended;
  QObject::connect(window_.get(), &CMainDlg::sessionEnded, [&](int reason) { ended = reason; });
  window_->show();
  window_->activateWindow();
  testing::ProcessEvents();
  const QString connect_button = QString::number(CMainDlg::kConnectButton);
  ASSERT_TRUE(TabTo(connect_button));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Connected; }));

  // Settings: back through the navigation column, Enter opens the page; the autostart box
  // toggles with Space.
  ASSERT_TRUE(TabTo(QString::number(CMainDlg::kNavSettings), true));
  Press(Qt::Key_Return);
  ASSERT_EQ(window_->CurrentPage(), CMainDlg::kPageSettings);
  ASSERT_TRUE(TabTo(QString::number(CSubDlgSetting::kAutostartCheck)));
  auto* autostart = Focus();
  Press(Qt::Key_Space);
  EXPECT_TRUE(static_cast<CCustomCheckbox*>(autostart)->isChecked());
  EXPECT_TRUE(AutostartEntry::IsOn());
  // A section opens from the keyboard too.
  ASSERT_TRUE(TabTo(QString::number(CSubDlgSetting::kAccountHeader), true));
  Press(Qt::Key_Return);
  EXPECT_TRUE(window_->SettingsPage()->SectionOpen(CSubDlgSetting::kAccountHeader));

  // Disconnect: home, the connect button (now "Disconnect"), Enter; in the prompt Tab to OK.
  ASSERT_TRUE(TabTo(QString::number(CMainDlg::kNavHome), true));
  Press(Qt::Key_Return);
  ASSERT_EQ(window_->CurrentPage(), CMainDlg::kPageHome);
  ASSERT_TRUE(TabTo(connect_button));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() != nullptr; }, 5000));
  ASSERT_NE(qobject_cast<CDlgStopPrompt*>(QApplication::activeModalWidget()), nullptr);
  ASSERT_TRUE(TabTo(QStringLiteral("button-1")));  // OK
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Disconnected; }));
  // The closed prompt hands the keyboard back to the window (the window system's part).
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));

  // Quit: the account page, Tab to "Quit application", Enter; OK ends the session.
  ASSERT_TRUE(TabTo(QString::number(CMainDlg::kNavAccount), true));
  Press(Qt::Key_Return);
  ASSERT_EQ(window_->CurrentPage(), CMainDlg::kPageAccount);
  ASSERT_TRUE(TabTo(QString::number(CMainDlg::kQuit)));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() != nullptr; }, 5000));
  ASSERT_TRUE(TabTo(QStringLiteral("button-1")));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 0);
}

}  // namespace
}  // namespace veltrano::ui
