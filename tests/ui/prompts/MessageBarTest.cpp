// Message bars: the two-line rule, self-closing kinds, one bar per owner, keys, the shadow.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

// Every character 10 wide, "W" 50: enough to steer where the line breaks.
double FakeWidth(const QString& text) {
  double width = 0;
  for (QChar c : text) width += c == QLatin1Char('W') ? 50 : 10;
  return width;
}

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(MessageBarTest, LineBreakRule) {
  struct Case {
    const char* text;
    double limit;
    const char* expected;
  };
  const Case cases[] = {
      // Fits: stays as it is, spaces or not.
      {"one two three", 200, "one two three"},
      // The first space past the middle whose first line is at least as wide as the rest.
      {"one two three four five", 100, "one two three \nfour five"},
      // The space at 9 leaves a wider rest ("WWWW c"): the next break place is taken.
      {"aaaaaa bb WWWW c", 100, "aaaaaa bb WWWW \nc"},
      // Spaces only before the middle: one line.
      {"aaaa bbbbbbbbbbbbbbbbbbbb", 100, "aaaa bbbbbbbbbbbbbbbbbbbb"},
      // No break character at all, and an ASCII comma is none.
      {"aaaaaaaaaaaaaaaa", 50, "aaaaaaaaaaaaaaaa"},
      {"aaaaaaaa,bbbbbbbb", 50, "aaaaaaaa,bbbbbbbb"},
      // The full-width comma breaks and stays on line 1.
      {"一二三四五六七八，九十", 50, "一二三四五六七八，\n九十"},
      // A space at the very end would leave line 2 empty.
      {"aaaaaaaaaaaa ", 50, "aaaaaaaaaaaa "},
  };
  for (const Case& c : cases) {
    const QString got = CDlgTopPrompt::BreakText(QString::fromUtf8(c.text), c.limit, FakeWidth);
    EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.text;
    const QStringList lines = got.split(QLatin1Char('\n'));
    if (lines.size() == 2) EXPECT_GE(FakeWidth(lines[0]), FakeWidth(lines[1])) << c.text;
  }
}

TEST(MessageBarTest, ShadowOnlyOverTheMainWindowClearOfItsLeftPanel) {
  struct Case {
    int owner_kind;
    int owner_width;
    int bar_width;
    bool shadow;
  };
  const Case cases[] = {
      {CDlgTopPrompt::kOwnerMain, 720, 378, true},   // left offset exactly 171
      {CDlgTopPrompt::kOwnerMain, 720, 380, false},  // 170: over the panel
      {CDlgTopPrompt::kOwnerMain, 720, 100, true},
      {CDlgTopPrompt::kOwnerLogin, 2000, 100, false},  // never over the login window
  };
  for (const Case& c : cases)
    EXPECT_EQ(CDlgTopPrompt::ShadowOn(c.owner_kind, c.owner_width, c.bar_width), c.shadow)
        << c.owner_kind << " " << c.owner_width << " " << c.bar_width;
}

class MessageBarFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.resize(420, 300);
    owner_.show();
  }
  void TearDown() override { FlushDeletes(); }

  testing::ManualUiTimers timers_;
  QWidget owner_;
};

TEST_F(MessageBarFixture, InformationAndPlainCloseAfterFourSecondsErrorsAndWarningsStay) {
  struct Case {
    int kind;
    bool closes;
    QColor text;
  };
  const Case cases[] = {
      {CDlgTopPrompt::kError, false, QColor(255, 85, 85)},
      {CDlgTopPrompt::kInformation, true, QColor(53, 64, 82)},
      {CDlgTopPrompt::kWarning, false, QColor(255, 170, 0)},
      {CDlgTopPrompt::kPlain, true, QColor(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    QPointer<CDlgTopPrompt> bar =
        CDlgTopPrompt::Show(&owner_, QStringLiteral("Message"), c.kind, CDlgTopPrompt::kOwnerLogin);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->TextControl()->text_color, c.text);
    EXPECT_EQ(bar->IconRect().isEmpty(), c.kind == CDlgTopPrompt::kPlain);
    EXPECT_EQ(timers_.Period(bar, CDlgTopPrompt::kTimerAutoClose), c.closes ? 4000 : 0);
    EXPECT_EQ(timers_.Fire(bar, CDlgTopPrompt::kTimerAutoClose), c.closes);
    FlushDeletes();
    if (c.closes) {
      EXPECT_TRUE(bar.isNull());
      EXPECT_EQ(CDlgTopPrompt::Current(&owner_), nullptr);
    } else {
      ASSERT_FALSE(bar.isNull());
      EXPECT_TRUE(bar->isVisible());
      EXPECT_EQ(CDlgTopPrompt::Current(&owner_), bar.data());
    }
  }
}

TEST_F(MessageBarFixture, ASecondBarReplacesTheFirstAndClosingEmptiesTheSlot) {
  QPointer<CDlgTopPrompt> first =
      CDlgTopPrompt::Show(&owner_, QStringLiteral("First"), CDlgTopPrompt::kError, 0);
  QPointer<CDlgTopPrompt> second =
      CDlgTopPrompt::Show(&owner_, QStringLiteral("Second"), CDlgTopPrompt::kWarning, 0);
  FlushDeletes();
  EXPECT_TRUE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(CDlgTopPrompt::Current(&owner_), second.data());
  EXPECT_EQ(owner_.findChildren<CDlgTopPrompt*>().size(), 1);

  // Another owner has its own slot.
  QWidget other;
  other.resize(420, 300);
  other.show();
  CDlgTopPrompt* elsewhere = CDlgTopPrompt::Show(&other, QStringLiteral("Other"), 0, 0);
  EXPECT_EQ(CDlgTopPrompt::Current(&owner_), second.data());
  EXPECT_EQ(CDlgTopPrompt::Current(&other), elsewhere);

  CCaptionButton* close = second->CaptionButton(kCommandCancel);
  ASSERT_TRUE(close);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(CDlgTopPrompt::Current(&owner_), nullptr);
  FlushDeletes();
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(CDlgTopPrompt::Current(&other), elsewhere);
}

TEST_F(MessageBarFixture, EnterAndEscapeAreSwallowed) {
  CDlgTopPrompt* bar = CDlgTopPrompt::Show(&owner_, QStringLiteral("Stay"), 0, 0);
  bar->setFocus();
  for (Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::AltModifier})
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
      QTest::keyClick(bar, key, modifiers);
  FlushDeletes();
  EXPECT_EQ(CDlgTopPrompt::Current(&owner_), bar);
  EXPECT_TRUE(bar->isVisible());
}

TEST_F(MessageBarFixture, ALineWiderThanTheOwnerWrapsInsideIt) {
  owner_.resize(300, 200);
  // The only space is before the middle: no break place, and far wider than the owner.
  const QString word(60, QLatin1Char('x'));
  const QString text = word + QStringLiteral(" ") + word;
  CDlgTopPrompt* bar = CDlgTopPrompt::Show(&owner_, text, 0, 0);
  EXPECT_EQ(bar->TextControl()->text(), text);
  EXPECT_GE(bar->x(), 10);
  EXPECT_LE(bar->geometry().right() + 1, 300 - 10);
  // Grown for the wrapped lines, all of them inside.
  const QFontMetrics metrics(bar->TextControl()->font());
  EXPECT_GE(bar->height(), 2 * metrics.height());
  EXPECT_GE(bar->TextControl()->TextRect().top(), 0);
}

// Placement and the break in the bar's own font; the 10-pixel offset is in device pixels.
TEST(ScaledMessageBarTest, CentredTenPixelsDownAndTwoLinesFromTheBarsFont) {
  testing::ManualUiTimers timers;
  const double scale = testing::RunScale();
  QWidget owner;
  owner.resize(420, 300);
  owner.show();
  const QString text =
      QStringLiteral("The customer ID does not exist, check it with your administrator please");
  CDlgTopPrompt* bar = CDlgTopPrompt::Show(&owner, text, CDlgTopPrompt::kError, 0);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->y(), qRound(10 / scale));
  EXPECT_EQ(bar->x(), (420 - bar->width()) / 2);

  const QString shown = bar->TextControl()->text();
  const QStringList lines = shown.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2) << shown.toStdString();
  EXPECT_EQ(lines.join(QString()), text);
  EXPECT_TRUE(lines[0].endsWith(QLatin1Char(' ')));
  const QFontMetricsF metrics(bar->TextControl()->font());
  EXPECT_GE(metrics.horizontalAdvance(lines[0]), metrics.horizontalAdvance(lines[1]));
  EXPECT_GT(metrics.horizontalAdvance(text), 420 * 2.0 / 3.0);
  // Width from the icon and the widest line; both lines inside the bar.
  const QRect icon = bar->IconRect();
  EXPECT_EQ(bar->width(),
            icon.x() + icon.width() / 2 + bar->TextControl()->x() + bar->TextControl()->width());
  EXPECT_GE(bar->TextControl()->width(), qFloor(metrics.horizontalAdvance(lines[0])));
  const QRect needed = bar->TextControl()->fontMetrics().boundingRect(bar->TextControl()->rect(),
                                                                      Qt::TextWordWrap, shown);
  EXPECT_EQ(
      needed.height(),
      bar->TextControl()->fontMetrics().boundingRect(QRect(0, 0, 4096, 4096), 0, shown).height())
      << "no extra wrap";
  EXPECT_LE(needed.height(), bar->height());
}

// The shadow band is drawn in device pixels along the right edge, only when it is on.
TEST(ScaledMessageBarTest, ShadowBandAlongTheRightEdgeOverTheMainWindow) {
  testing::ManualUiTimers timers;
  struct Case {
    int owner_kind;
    bool shadow;
  };
  for (const Case c :
       {Case{CDlgTopPrompt::kOwnerMain, true}, Case{CDlgTopPrompt::kOwnerLogin, false}}) {
    QWidget owner;
    owner.resize(720, 480);
    owner.show();
    CDlgTopPrompt* bar = CDlgTopPrompt::Show(&owner, QStringLiteral("Connected"),
                                             CDlgTopPrompt::kError, c.owner_kind);
    ASSERT_EQ(bar->HasShadow(), c.shadow);
    const QImage image = testing::Render(bar);
    // Three device pixels in from the right edge, half way down: the band's start colour; the
    // last column: nearly white with the band, the frame without.
    const QColor band = image.pixelColor(image.width() - 3, image.height() / 2);
    const QColor edge = image.pixelColor(image.width() - 1, image.height() / 2);
    if (c.shadow) {
      EXPECT_LT(band.blue(), 250) << band.name().toStdString();
      EXPECT_LT(band.red(), band.blue()) << band.name().toStdString();
      EXPECT_GT(edge.red(), 240) << edge.name().toStdString();
    } else {
      EXPECT_LT(edge.red(), 225) << edge.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace veltrano::ui
