// What the drawn controls, the message bars and the windows' focus order tell a user of assistive
// technology or of the keyboard, read through Qt's accessibility interfaces in this process.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "auth/OtpBinding.h"
#include "foundation/NumberedTexts.h"
#include "platform/linux/AbstractSocketSignInGuard.h"
#include "platform/linux/UnixSocketInstanceChannel.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CQrCodeView.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/login/CLoginDlg.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/CSkinDialog.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/VisualFocusOrder.h"

namespace veltrano::ui {
namespace {

QAccessibleInterface* Iface(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}
QString Name(QObject* object) { return Iface(object)->text(QAccessible::Name); }
QString Value(QObject* object) { return Iface(object)->text(QAccessible::Value); }

class ControlAccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
  }
  testing::IsolatedFoundation world_;
  testing::ManualUiTimers timers_;
  // The login window's single-instance channel and sign-in guard, in a folder of this test.
  testing::TempDir dir_;
  platform::UnixSocketInstanceChannel channel_{dir_.path()};
  platform::AbstractSocketSignInGuard guard_{dir_.File("guard.lock")};
  testing::ScopedPlatform scope_{
      platform::Platform{.instance_channel = &channel_, .sign_in_guard = &guard_}};
};

TEST_F(ControlAccessibilityTest, EditsAreNamedByTheirCueAndAPasswordNeverShowsItsText) {
  QWidget page;
  auto* user = new CImageEdit(&page, 1031);
  user->SetCueText(QStringLiteral("User name"));
  auto* password = new CImageEdit(&page, 1032);
  password->SetCueText(QStringLiteral("Password"));
  password->SetPasswordEdit(true);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

  EXPECT_EQ(Iface(user)->role(), QAccessible::EditableText);
  EXPECT_EQ(Name(user), "User name");
  EXPECT_EQ(Value(user), "") << "the cue is the name, not the value";
  user->setFocus();
  QTest::keyClicks(user, "alice");
  EXPECT_EQ(Value(user), "alice");
  EXPECT_EQ(Iface(user)->textInterface()->text(0, 5), "alice");
  EXPECT_FALSE(Iface(user)->state().passwordEdit);

  password->setFocus();
  QTest::keyClicks(password, "Secret#42");
  QTest::keyClick(password, Qt::Key_Backspace);
  ASSERT_EQ(password->text(), "Secret#4");
  QAccessibleInterface* iface = Iface(password);
  EXPECT_EQ(iface->role(), QAccessible::EditableText);
  EXPECT_TRUE(iface->state().passwordEdit);
  EXPECT_EQ(iface->text(QAccessible::Name), "Password");
  EXPECT_EQ(iface->text(QAccessible::Value), "");
  EXPECT_EQ(iface->textInterface()->characterCount(), 0);
  EXPECT_EQ(iface->textInterface()->text(0, 100), "");

  // An assistive tool may write the fields; the password only as a whole.
  iface->editableTextInterface()->replaceText(0, 0, "Other#1");
  EXPECT_EQ(password->text(), "Other#1");
  Iface(user)->editableTextInterface()->insertText(5, "2");
  EXPECT_EQ(user->text(), "alice2");
}

TEST_F(ControlAccessibilityTest, CheckBoxesLinksAndValuesSayWhatTheyShow) {
  QWidget page;
  auto* box = new CCustomCheckbox(&page, 1421);
  auto* label = new QLabel(QStringLiteral("Auto Login"), &page);
  label->setBuddy(box);
  auto* link = new CHyperlink(QStringLiteral("Privacy Policy"), &page, 1060);
  link->url = QStringLiteral("https://zorvik.example/privacy");
  QString followed;
  QObject::connect(link, &CHyperlink::linkFollowed, [&](const QString& url) { followed = url; });
  auto* clock = new CChronometer(&page);
  auto* progress = new CGradientProgressCtrl(&page);
  auto* spinner = new CRotateStatic(&page);
  page.show();

  QAccessibleInterface* check = Iface(box);
  EXPECT_EQ(check->role(), QAccessible::CheckBox);
  EXPECT_EQ(check->text(QAccessible::Name), "Auto Login");
  EXPECT_FALSE(check->state().checked);
  check->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(check->state().checked);

  EXPECT_EQ(Iface(link)->role(), QAccessible::Link);
  EXPECT_EQ(Name(link), "Privacy Policy");
  EXPECT_EQ(Iface(link)->text(QAccessible::Description), link->url);
  Iface(link)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(followed, link->url);

  clock->SetText(QStringLiteral("1 Day 00:00:05"));
  EXPECT_EQ(Name(clock), UiText(5805));
  EXPECT_EQ(Value(clock), "1 Day 00:00:05");
  EXPECT_EQ(Iface(clock)->textInterface()->text(0, 5), "1 Day");

  progress->SetRange(0, 200);
  progress->SetPos(50);
  EXPECT_EQ(Iface(progress)->role(), QAccessible::ProgressBar);
  EXPECT_EQ(Iface(progress)->valueInterface()->currentValue().toInt(), 50);
  EXPECT_EQ(Iface(progress)->valueInterface()->maximumValue().toInt(), 200);
  EXPECT_EQ(Value(progress), "25%");

  EXPECT_FALSE(Iface(spinner)->state().busy);
  spinner->Start();
  EXPECT_TRUE(Iface(spinner)->state().busy);
  spinner->Stop();
}

TEST_F(ControlAccessibilityTest, TheQrCodeNamesTheAccountItBindsButNeverTheKey) {
  CQrCodeView view(nullptr, 1336);
  ASSERT_TRUE(view.SetText(OtpAuthUri("olga", "JBSWY3DPEHPK3PXP", "acme")));
  const QString name = Name(&view);
  EXPECT_EQ(Iface(&view)->role(), QAccessible::Graphic);
  EXPECT_TRUE(name.contains("olga")) << name.toStdString();
  EXPECT_TRUE(name.contains("Zorvik_acme")) << name.toStdString();
  EXPECT_FALSE(name.contains("JBSWY3DPEHPK3PXP")) << name.toStdString();
  EXPECT_FALSE(name.contains("secret")) << name.toStdString();
  // A text that is not a binding is not read out at all.
  ASSERT_TRUE(view.SetText("JBSWY3DPEHPK3PXP"));
  EXPECT_EQ(Name(&view), UiText(5808));
}

TEST_F(ControlAccessibilityTest, CaptionButtonsAndCodeBoxesAreNamedInBothLanguages) {
  for (const auto& [language, module, close, third_digit] :
       {std::tuple{1033u, "en", "Close", "Digit 3 of 6"},
        std::tuple{2052u, "zh", "关闭", "第 3 位，共 6 位"}}) {
    SetUiLanguage(language);
    SelectMessageModule(module);
    CLoginDlg dialog{QString()};
    dialog.InitSkin();
    CCaptionButton* button = dialog.CaptionButton(kCommandCancel);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Name(button), QString::fromUtf8(close)) << module;
    EXPECT_EQ(Iface(button)->role(), QAccessible::Button);
    auto* box = dialog.findChild<CImageEdit*>(QString::number(CLoginDlg::kDigitBoxes[2]));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Name(box), QString::fromUtf8(third_digit)) << module;
  }
}

// Announcing them over the bus is the AT-SPI test's part (tests/a11y).
TEST_F(ControlAccessibilityTest, MessageBarsAndPromptsAreAlertsNamedByTheirText) {
  QWidget owner;
  owner.resize(720, 480);
  owner.show();
  CDlgTopPrompt* bar = CDlgTopPrompt::Show(&owner, QStringLiteral("The customer ID is empty"),
                                           CDlgTopPrompt::kError, CDlgTopPrompt::kOwnerLogin);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(Iface(bar)->role(), QAccessible::AlertMessage);
  EXPECT_EQ(Name(bar), "The customer ID is empty");

  CDlgStopPrompt prompt(CDlgStopPrompt::kQuit, &owner);
  prompt.show();
  EXPECT_EQ(Iface(&prompt)->role(), QAccessible::AlertMessage);
  EXPECT_EQ(Name(&prompt), UiText(1244));
}

// Tab order = what the user sees: the window's caption buttons, then the page top to bottom and
// left to right, whatever order the controls were made in.
TEST_F(ControlAccessibilityTest, TabFollowsTheVisualOrderOfTheLoginPages) {
  CLoginDlg dialog{QString()};
  dialog.show();
  testing::ProcessEvents();
  const auto names = [&] {
    QStringList out;
    for (QWidget* w : VisualFocusOrder(&dialog)) out << w->objectName();
    return out;
  };
  ASSERT_EQ(dialog.Page(), LoginPage::CustomerIdPage);
  // Continue is not a stop while there is nothing to continue with.
  EXPECT_EQ(names(), QStringList({"caption-2", "1030"}));
  auto* customer = dialog.findChild<CImageEdit*>("1030");
  customer->setText("acme");
  testing::ProcessEvents();
  EXPECT_EQ(names(), QStringList({"caption-2", "1030", "1300"}));

  // Tab from the customer ID goes on to Continue and wraps round to the caption buttons.
  customer->setFocus();
  QTest::keyClick(customer, Qt::Key_Tab);
  EXPECT_EQ(dialog.focusWidget()->objectName(), "1300");
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(dialog.focusWidget()->objectName(), "caption-2");
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(dialog.focusWidget()->objectName(), "1300");
}

TEST(VisualOrderTest, RowsTopToBottomAndAColumnBeforeWhatLiesBesideIt) {
  // A row: left before right even when the right one sits a little higher.
  EXPECT_TRUE(VisuallyBefore(QRect(10, 245, 14, 14), QRect(160, 240, 120, 24)));
  EXPECT_FALSE(VisuallyBefore(QRect(160, 240, 120, 24), QRect(10, 245, 14, 14)));
  // Rows: the higher first, wherever it starts.
  EXPECT_TRUE(VisuallyBefore(QRect(300, 100, 50, 20), QRect(10, 200, 50, 20)));
  // A navigation column beside a tall page comes first, though the page starts higher.
  EXPECT_TRUE(VisuallyBefore(QRect(0, 160, 171, 44), QRect(171, 40, 549, 440)));
  EXPECT_FALSE(VisuallyBefore(QRect(171, 40, 549, 440), QRect(0, 160, 171, 44)));
}

}  // namespace
}  // namespace veltrano::ui
