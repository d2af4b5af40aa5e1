// The second-factor pages of the login window driven through their widgets: the six code boxes,
// the binding page's QR code, the SMS dialog's resend lock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <qrcodegen/qrcodegen.hpp>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "auth/AuthConfig.h"
#include "auth/LoginResult.h"
#include "auth/OtpBinding.h"
#include "auth/PhoneVerification.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/AbstractSocketSignInGuard.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CQrCodeView.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/login/CDlgPhoneAuth.h"
#include "ui/login/CDlgSubOtpBind.h"
#include "ui/login/CLoginDlg.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using testing::ManualUiTimers;

class SecondFactorPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_ = std::make_unique<platform::AbstractSocketSignInGuard>(dir_.File("guard"));
    scope_ = std::make_unique<testing::ScopedPlatform>(
        platform::Platform{.sign_in_guard = guard_.get()});
    ResetAuthConfigForTesting();
    SetUiLanguage(1033);
    SelectMessageModule("en");
    SetSettingInt("AgreePrivacyPolicy", 2);  // no consent dialog, no automatic sign-in
    SetSettingString("CustomerId", "10086");
    SetSettingBinaryString("CustomerIdStr", "acme");
  }
  void TearDown() override {
    dialog_.reset();
    testing::ProcessEvents();
    SetOtpValues({});
  }

  // The login window after a sign-in asked for a one-time code with `values`.
  CLoginDlg& OpenAtOtp(const OtpValues& values) {
    dialog_ = std::make_unique<CLoginDlg>(QString());
    dialog_->show();
    // Keys go to the active window (a real X server without a window manager activates none).
    QApplication::setActiveWindow(dialog_.get());
    testing::ProcessEvents();
    SetOtpValues(values);
    dialog_->Sink()->Post(kWmOtpRequired, 0, 0);
    testing::ProcessEvents();
    return *dialog_;
  }

  CImageEdit* Box(int i) {
    return dialog_->findChild<CImageEdit*>(QString::number(CLoginDlg::kDigitBoxes[i]));
  }
  CImageButton* Verify() {
    return dialog_->findChild<CImageButton*>(QString::number(CLoginDlg::kVerifyButton));
  }
  QString Boxes() {
    QString code;
    for (int i = 0; i < 6; ++i) code += Box(i)->CueShown() ? QString() : Box(i)->text();
    return code;
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    testing::ProcessEvents();
  }
  void Type(const QString& text) {
    for (QChar c : text) {
      QTest::keyClicks(QApplication::focusWidget(), QString(c));
      testing::ProcessEvents();  // the boxes' change messages are queued
    }
  }

  testing::IsolatedFoundation world_;
  testing::TempDir dir_;
  ManualUiTimers timers_;
  std::unique_ptr<platform::AbstractSocketSignInGuard> guard_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  std::unique_ptr<CLoginDlg> dialog_;
};

TEST_F(SecondFactorPagesTest, CodeBoxesFollowTypingBackspaceAndPaste) {
  CLoginDlg& dialog = OpenAtOtp({.otpKey = "", .otpMiddleToken = "mt-1"});
  ASSERT_EQ(dialog.Page(), LoginPage::OtpCodeRecoverablePage);
  ASSERT_EQ(QApplication::focusWidget(), Box(0));
  EXPECT_FALSE(Verify()->isEnabled());

  // Each digit moves the focus one box right; a letter is refused where it is typed.
  Type(QStringLiteral("12a3"));
  EXPECT_EQ(Boxes(), QStringLiteral("123"));
  EXPECT_EQ(QApplication::focusWidget(), Box(3));
  EXPECT_FALSE(Verify()->isEnabled());
  Type(QStringLiteral("456"));
  EXPECT_EQ(Boxes(), QStringLiteral("123456"));
  EXPECT_EQ(QApplication::focusWidget(), Box(5));
  EXPECT_TRUE(Verify()->isEnabled()) << "all six filled";

  // Backspace empties the box; Backspace in the empty box goes back and empties the one before.
  Key(Qt::Key_Backspace);
  EXPECT_EQ(Boxes(), QStringLiteral("12345"));
  EXPECT_FALSE(Verify()->isEnabled());
  Key(Qt::Key_Backspace);
  EXPECT_EQ(Boxes(), QStringLiteral("1234"));
  EXPECT_EQ(QApplication::focusWidget(), Box(4));
  Key(Qt::Key_Backspace);
  Key(Qt::Key_Backspace);
  EXPECT_EQ(Boxes(), QStringLiteral("12"));
  EXPECT_EQ(QApplication::focusWidget(), Box(2));

  // A code pasted into a box fills it and those to its right, digits only.
  Box(0)->setFocus();
  QApplication::clipboard()->setText(QStringLiteral(" 987-654 "));
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Boxes(), QStringLiteral("987654"));
  EXPECT_EQ(QApplication::focusWidget(), Box(5));
  EXPECT_TRUE(Verify()->isEnabled());
  QApplication::clipboard()->setText(QStringLiteral("0123456789"));
  Box(4)->setFocus();
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Boxes(), QStringLiteral("987601")) << "what does not fit is dropped";

  // Back leaves the code page for the page that asked for the code (the password page the
  // remembered customer opened on) and empties the boxes.
  QTest::mouseClick(dialog.findChild<QAbstractButton*>(QString::number(CLoginDlg::kBackButton)),
                    Qt::LeftButton);
  testing::ProcessEvents();
  EXPECT_EQ(dialog.Page(), LoginPage::PasswordPage);
  EXPECT_EQ(Boxes(), QString());
}

// The binding page draws the code of the "otpauth://" text one module per u x u device pixels:
// read back from the rendered page, every module equals qrcodegen's for the same text.
TEST_F(SecondFactorPagesTest, ScaledBindingPageQrCodeCarriesTheKey) {
  const OtpValues values{
      .otpKey = "JBSWY3DPEHPK3PXP", .otpMiddleToken = "mt-2", .accountName = "alice@acme.example"};
  CLoginDlg& dialog = OpenAtOtp(values);
  ASSERT_EQ(dialog.Page(), LoginPage::OtpBindPage);
  CDlgSubOtpBind* page = dialog.BindPage();
  ASSERT_TRUE(page->isVisible());

  const std::string uri = OtpAuthUri(values.accountName, values.otpKey, "acme");
  ASSERT_NE(uri.find("secret=JBSWY3DPEHPK3PXP"), std::string::npos) << uri;
  const qrcodegen::QrCode expected =
      qrcodegen::QrCode::encodeText(uri.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);

  CQrCodeView* view = page->QrCode();
  const double scale = testing::RunScale();
  const int unit = static_cast<int>(std::floor(view->width() * scale + 1e-6)) / expected.getSize();
  ASSERT_GE(unit, 1);
  EXPECT_EQ(view->ModulePixels(), unit);

  const QImage image = testing::Render(view);
  const QRect code = view->CodeRectDevice();
  ASSERT_EQ(code.width(), expected.getSize() * unit);
  EXPECT_LE(code.width(), image.width()) << "never wider than the control";
  EXPECT_EQ(code.bottom(), image.height() - 1) << "sits on the bottom edge";
  int wrong = 0;
  for (int y = 0; y < expected.getSize(); ++y) {
    for (int x = 0; x < expected.getSize(); ++x) {
      const QPoint centre(code.x() + x * unit + unit / 2, code.y() + y * unit + unit / 2);
      const bool dark = qGray(image.pixel(centre)) < 128;
      if (dark != expected.getModule(x, y)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "modules differ from qrcodegen's for " << uri;

  // Copy key puts the key itself on the clipboard and says so.
  QTest::mouseClick(page->findChild<QAbstractButton*>(QString::number(CDlgSubOtpBind::kCopyKey)),
                    Qt::LeftButton);
  testing::ProcessEvents();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("JBSWY3DPEHPK3PXP"));
  ASSERT_NE(CDlgTopPrompt::Current(&dialog), nullptr);
  EXPECT_EQ(CDlgTopPrompt::Current(&dialog)->TextControl()->text().remove('\n'), UiText(1347));

  // Next leads to the code entry without the lost-phone link; back returns to the binding.
  QTest::keyClick(&dialog, Qt::Key_Return);
  testing::ProcessEvents();
  EXPECT_EQ(dialog.Page(), LoginPage::OtpCodePage);
  EXPECT_FALSE(dialog.findChild<QWidget*>(QString::number(CLoginDlg::kLostPhone))->isVisible());
  QTest::mouseClick(dialog.findChild<QAbstractButton*>(QString::number(CLoginDlg::kBackButton)),
                    Qt::LeftButton);
  testing::ProcessEvents();
  EXPECT_EQ(dialog.Page(), LoginPage::OtpBindPage);
}

// Send locks itself for 60 s once the worker says the code is on its way; the countdown shows
// on the button, a second send is not possible meanwhile, and a failure frees it at once.
TEST_F(SecondFactorPagesTest, PhoneDialogResendLock) {
  CSkinDialog owner(0, kSkinHeader, kCaptionClose, nullptr);
  owner.resize(600, 375);
  owner.show();
  EngineContext ctx;
  ctx.customerId = "10086";
  CDlgPhoneAuth dialog("+86 138 0013 8000 1234", ctx, &owner);
  dialog.show();
  testing::ProcessEvents();
  auto* send = dialog.findChild<CImageButton*>(QString::number(CDlgPhoneAuth::kSendButton));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->text(), UiText(237));
  EXPECT_EQ(dialog.TextControl(CDlgPhoneAuth::kPhoneText)->text(),
            QStringLiteral(" 0013 8000 1234"))
      << "only the last 15 characters";

  dialog.OnWorkerMessage({kWmSmsSendResult, kSmsSendStarted, 0, {}});
  EXPECT_FALSE(send->isEnabled());
  EXPECT_TRUE(timers_.IsActive(&dialog, CDlgPhoneAuth::kTimerResend));
  EXPECT_EQ(timers_.Period(&dialog, CDlgPhoneAuth::kTimerResend), 1000);
  dialog.OnWorkerMessage({kWmSmsSendResult, 0, 0, {}});  // delivered: still locked
  EXPECT_FALSE(send->isEnabled());
  timers_.Fire(&dialog, CDlgPhoneAuth::kTimerResend);
  EXPECT_EQ(send->text(), QStringLiteral("60s"));
  QTest::mouseClick(send, Qt::LeftButton);  // ignored while locked
  for (int second = 59; second >= 1; --second) {
    timers_.Fire(&dialog, CDlgPhoneAuth::kTimerResend);
    ASSERT_EQ(send->text(), QStringLiteral("%1s").arg(second));
    ASSERT_FALSE(send->isEnabled());
  }
  timers_.Fire(&dialog, CDlgPhoneAuth::kTimerResend);
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(send->text(), UiText(237));
  EXPECT_FALSE(timers_.IsActive(&dialog, CDlgPhoneAuth::kTimerResend));

  // A failed delivery frees the button at once and says why.
  dialog.OnWorkerMessage({kWmSmsSendResult, kSmsSendStarted, 0, {}});
  timers_.Fire(&dialog, CDlgPhoneAuth::kTimerResend);
  dialog.OnWorkerMessage({kWmSmsSendResult, 423, 0, {}});
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(timers_.IsActive(&dialog, CDlgPhoneAuth::kTimerResend));
  ASSERT_NE(CDlgTopPrompt::Current(&owner), nullptr);
  EXPECT_EQ(CDlgTopPrompt::Current(&owner)->TextControl()->text().remove('\n'), UiText(210));
}

}  // namespace
}  // namespace veltrano::ui
