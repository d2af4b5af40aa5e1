// The retry panel (dots, stop, hide timer, place on the work area) and the message dialogs'
// results.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "UiTestSupport.h"
#include "foundation/NumberedTexts.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/prompts/CCDlgSwitchAccount.h"
#include "ui/prompts/CDlgChangePassSure.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/prompts/CDlgVersionLow.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

class TextsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    ASSERT_TRUE(SelectMessageModule("en"));
  }
};

using RetryPanelTest = TextsFixture;
using MessageDialogTest = TextsFixture;

// ManualUiTimers is created before the panel, so the panel's timers run only when the test fires
// them. Period, Fire and IsActive look a timer up by widget and timer id.
TEST_F(RetryPanelTest, RetryAnimatesDotsUntilStoppedAndAsksTheMainWindow) {
  testing::ManualUiTimers timers;
  CDlgToolbar panel;
  panel.ShowAtWorkArea();
  CImageButton* retry = panel.RetryButton();
  ASSERT_EQ(retry->text(), QStringLiteral("Retry"));
  QSignalSpy posted(&panel, &CDlgToolbar::messagePosted);

  // One click posts exactly one message, id 1040 with both arguments zero. It also disables the
  // button and starts the dots timer with a 400 ms period.
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_EQ(posted.count(), 1);
  EXPECT_EQ(posted.at(0).at(0).value<uint32_t>(), 1040u);
  EXPECT_EQ(posted.at(0).at(1).value<quint64>(), 0u);
  EXPECT_EQ(posted.at(0).at(2).value<qint64>(), 0);
  EXPECT_FALSE(retry->isEnabled());
  EXPECT_EQ(timers.Period(&panel, CDlgToolbar::kTimerDots), 400);

  // Each firing adds one dot until there are three; the fourth firing goes back to the bare
  // caption and the cycle starts again. So five firings show one, two, three, none, then one dot.
  const char* const captions[] = {"Retry.", "Retry..", "Retry...", "Retry", "Retry."};
  for (const char* caption : captions) {
    ASSERT_TRUE(timers.Fire(&panel, CDlgToolbar::kTimerDots));
    EXPECT_EQ(retry->text(), QLatin1String(caption));
  }
  // A disabled button does not post again.
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_EQ(posted.count(), 1);

  // Stopping ends the dots timer and restores the plain caption and the enabled state, whatever
  // dot count the cycle had reached.
  panel.StopRetryAnimation();
  EXPECT_FALSE(timers.IsActive(&panel, CDlgToolbar::kTimerDots));
  EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
  EXPECT_TRUE(retry->isEnabled());
}

TEST_F(RetryPanelTest, HidesAfterThirtySecondsAndCannotBeDragged) {
  testing::ManualUiTimers timers;
  CDlgToolbar panel;
  panel.ShowAtWorkArea();
  ASSERT_TRUE(panel.isVisible());
  // The hide timer is armed on show with 30000 ms. A single firing hides the panel and leaves the
  // timer inactive, so it acts once.
  EXPECT_EQ(timers.Period(&panel, CDlgToolbar::kTimerHide), 30000);

  const QPoint before = panel.pos();
  // Press, a move with the left button held, and release make a drag of (-40,-50). The position
  // must not change, unlike a draggable skinned dialog, which moves by exactly the drag.
  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(60, 150));
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 100), panel.mapToGlobal(QPointF(20, 100)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &move);
  QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(20, 100));
  EXPECT_EQ(panel.pos(), before);

  ASSERT_TRUE(timers.Fire(&panel, CDlgToolbar::kTimerHide));
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(timers.IsActive(&panel, CDlgToolbar::kTimerHide));
}

// 10 device pixels from the right and bottom edges of the work area.
TEST(ScaledRetryPanelTest, BottomRightOfTheWorkArea) {
  testing::ManualUiTimers timers;
  CDlgToolbar panel;
  panel.ShowAtWorkArea();
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen);
  const QRect area = screen->availableGeometry();
  // The 10-pixel gap is in device pixels, so it is divided by the run's scale to get logical
  // pixels. At scale 2 the frame's right and bottom edges sit 5 logical pixels inside the screen's
  // available geometry.
  const int gap = qRound(10 / testing::RunScale());
  const QRect frame = panel.frameGeometry();
  EXPECT_EQ(frame.right(), area.right() - gap);
  EXPECT_EQ(frame.bottom(), area.bottom() - gap);
}

// Each row builds a fresh dialog, applies one action, and checks visibility and result. Result 1
// is the first button and 2 the second button or the close box; 0 means nothing finished the
// dialog.
TEST_F(MessageDialogTest, ResultsNameTheButtonThatClosedThem) {
  enum Action { kClickOk, kClickCancel, kClickClose, kEscape, kEnter };
  struct Case {
    const char* dialog;
    Action action;
    bool closes;
    int result;
  };
  // Escape does not close version-low and leaves its result at 0, while on switch-account it gives
  // 2, like Cancel. Enter on version-low gives 1, like OK.
  const Case cases[] = {
      {"version-low", kClickOk, true, 1},       {"version-low", kEscape, false, 0},
      {"version-low", kClickClose, true, 2},    {"version-low", kEnter, true, 1},
      {"switch-account", kClickOk, true, 1},    {"switch-account", kClickCancel, true, 2},
      {"switch-account", kClickClose, true, 2}, {"switch-account", kEscape, true, 2},
      {"change-pass-sure", kClickOk, true, 1},
  };
  for (const Case& c : cases) {
    // The trace holds the dialog name and the action's enum value, so a failure points to its row.
    SCOPED_TRACE(std::string(c.dialog) + " " + std::to_string(c.action));
    std::unique_ptr<CMessageDlgBase> dialog;
    const std::string name = c.dialog;
    if (name == "version-low")
      dialog = std::make_unique<CDlgVersionLow>(QStringLiteral("Too old"));
    else if (name == "switch-account")
      dialog = std::make_unique<CCDlgSwitchAccount>();
    else
      dialog = std::make_unique<CDlgChangePassSure>(0);
    dialog->show();
    // The result is cleared after show, so any value left by showing cannot pass for the action's
    // result.
    dialog->setResult(0);
    switch (c.action) {
      case kClickOk:
        QTest::mouseClick(dialog->Button(1), Qt::LeftButton);
        break;
      case kClickCancel:
        QTest::mouseClick(dialog->Button(2), Qt::LeftButton);
        break;
      case kClickClose:
        // The close box is the caption button for kCommandCancel; in every row that uses it, it
        // finishes the dialog with 2.
        QTest::mouseClick(dialog->CaptionButton(kCommandCancel), Qt::LeftButton);
        break;
      case kEscape:
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        break;
      case kEnter:
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        break;
    }
    EXPECT_EQ(dialog->isVisible(), !c.closes);
    EXPECT_EQ(dialog->result(), c.result);
  }
}

TEST_F(MessageDialogTest, ChangePassSureShowsItsTextBelowTypeTwoAndHasNoCaptionButtons) {
  CDlgChangePassSure sure(0);
  sure.show();
  // Type 0 fills control 1083 with text 1247 and creates no close box. A dialog of type 2 leaves
  // that control empty.
  EXPECT_EQ(sure.TextControl(1083)->text(), UiText(1247));
  EXPECT_EQ(sure.CaptionButton(kCommandCancel), nullptr);
  EXPECT_TRUE(CDlgChangePassSure(2).TextControl(1083)->text().isEmpty());
}

TEST(PromptTextsTest, EveryTextThePromptsUseExistsInBothLanguages) {
  // Every id must load to a non-empty string in both "zh" and "en"; the language and id are
  // printed on failure. The loop ends with "en" selected.
  const uint32_t ids[] = {354, 355, 576, 1107, 1108, 1109, 1110, 1111, 1245, 1246, 1247, 1370};
  for (const char* language : {"zh", "en"}) {
    ASSERT_TRUE(SelectMessageModule(language)) << language;
    for (uint32_t id : ids) {
      const std::optional<std::string> text = LoadNumberedText(id);
      EXPECT_TRUE(text && !text->empty()) << language << " " << id;
    }
  }
}

}  // namespace
}  // namespace veltrano::ui
