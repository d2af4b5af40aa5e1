// The cue edit: what it tells its owner while the user types, its password character, the
// clickable icon, and the colours of cue, text and frame.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <tuple>
#include <vector>

#include "ControlPixels.h"
#include "UiTestSupport.h"
#include "ui/controls/CImageEdit.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using testing::ColourDistance;
using testing::Rgb;
using Message = std::tuple<uint32_t, quint64, qint64>;

// The control id the edit is created with. The 1044 messages carry it as their second element,
// while the change messages carry 0 there.
constexpr int kId = 1031;

// Turns each recorded messagePosted emission into a (uint32, quint64, qint64) tuple, in the order
// they were emitted. It then clears the spy, so the next call returns only the messages posted
// after this one.
std::vector<Message> Take(QSignalSpy& spy) {
  std::vector<Message> messages;
  for (const QList<QVariant>& args : spy)
    messages.emplace_back(args.at(0).toUInt(), args.at(1).toULongLong(), args.at(2).toLongLong());
  spy.clear();
  return messages;
}

// A window with the edit and a second control to move the focus to.
struct EditWindow {
  // The edit is 240 by 36 at (10, 10) inside the window. The icon test derives its click point
  // from these sizes, and the second control exists only to take the focus so the edit shows its
  // cue.
  EditWindow() {
    window.resize(300, 120);
    edit = new CImageEdit(&window, kId);
    edit->setGeometry(10, 10, 240, 36);
    edit->setFont(UiFont(FontFace::kDialog, 20, true));
    other = new QLineEdit(&window);
    other->setGeometry(10, 70, 100, 30);
  }
  QWidget window;
  CImageEdit* edit = nullptr;
  QLineEdit* other = nullptr;
};

// The same script runs for a plain edit and a password edit. Only the change message id (1041 or
// 1042) and the echo mode while text is typed differ.
TEST(ImageEditTest, TypingEmptyingAndLeavingNotifyTheOwner) {
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "password edit" : "plain edit");
    EditWindow w;
    w.edit->SetPasswordEdit(password);
    // While the cue is shown it is the edit's text and is drawn with Normal echo, even in a
    // password edit, so the cue word stays readable.
    w.edit->SetCueText(QStringLiteral("Password"));
    ASSERT_TRUE(testing::ShowActive(&w.window));
    // Moving the focus to the other control is what brings the cue up before any typing.
    w.other->setFocus();
    ASSERT_TRUE(w.edit->CueShown());
    EXPECT_EQ(w.edit->text(), QStringLiteral("Password"));
    EXPECT_EQ(w.edit->echoMode(), QLineEdit::Normal) << "the cue is readable";

    QSignalSpy spy(w.edit, &CImageEdit::messagePosted);
    const uint32_t changed = password ? 1042u : 1041u;
    // The three forms of message 1044 that this edit posts. A third element of 1 follows a change
    // that leaves text, 3 follows a change that leaves the edit empty, and 2 follows a Backspace
    // on an already empty edit.
    const Message has_text{1044, kId, 1}, emptied{1044, kId, 3}, backspace{1044, kId, 2};
    const Message change{changed, 0, 0};

    // Entering empties the cue.
    QTest::mouseClick(w.edit, Qt::LeftButton, {}, QPoint(100, 18));
    ASSERT_TRUE(w.edit->hasFocus());
    EXPECT_EQ(w.edit->text(), QString());
    // Entering removes the cue: one change message, then 1044 with 3, because the text went from
    // the cue to empty.
    EXPECT_EQ(Take(spy), (std::vector<Message>{change, emptied}));
    QTest::keyClick(w.edit, Qt::Key_Backspace);
    // A Backspace on an empty edit changes nothing, so only the 1044 with 2 is posted and no
    // change message comes before it.
    EXPECT_EQ(Take(spy), (std::vector<Message>{backspace}));

    QTest::keyClicks(w.edit, QStringLiteral("ab"));
    // Each typed character posts a change followed by 1044 with 1, so two characters give four
    // messages in that order.
    EXPECT_EQ(Take(spy), (std::vector<Message>{change, has_text, change, has_text}));
    EXPECT_FALSE(w.edit->CueShown());
    EXPECT_EQ(w.edit->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);

    QTest::keyClick(w.edit, Qt::Key_Backspace);
    QTest::keyClick(w.edit, Qt::Key_Backspace);
    QTest::keyClick(w.edit, Qt::Key_Backspace);
    // Traced on "ab": the first Backspace leaves "a" (change, 1044 with 1), the second empties it
    // (change, 1044 with 3), and the third finds it empty (1044 with 2 only).
    EXPECT_EQ(Take(spy), (std::vector<Message>{change, has_text, change, emptied, backspace}));

    // Leaving empty shows the cue again, in clear.
    QTest::keyClick(w.edit, Qt::Key_Tab);
    ASSERT_FALSE(w.edit->hasFocus());
    EXPECT_TRUE(w.edit->CueShown());
    EXPECT_EQ(w.edit->text(), QStringLiteral("Password"));
    EXPECT_EQ(w.edit->echoMode(), QLineEdit::Normal);
  }
}

// Three cases: a clickable icon on the right notifies, a right icon that is not clickable does
// not, and a clickable icon on the left does not notify at this right-hand point either.
TEST(ImageEditTest, ClickOnTheClickableRightIconNotifiesWithoutMovingTheCaret) {
  QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
  icon.fill(QColor(0, 211, 203));
  struct Case {
    bool right;
    bool clickable;
    bool notifies;
  };
  for (const Case& c :
       {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "right " << c.right << " clickable " << c.clickable);
    EditWindow w;
    // The same picture is passed for both images, so the icon is where the click lands whichever
    // image is drawn.
    w.edit->SetIconImages(icon, icon);
    w.edit->icon_right = c.right;
    w.edit->icon_clickable = c.clickable;
    w.edit->Refresh();
    w.edit->setText(QStringLiteral("secret"));
    ASSERT_TRUE(testing::ShowActive(&w.window));
    w.edit->setFocus();
    // The caret is put at 2 before the click so a notifying click can be shown to leave it there.
    w.edit->setCursorPosition(2);
    QSignalSpy spy(w.edit, &CImageEdit::messagePosted);

    // With a 16 pixel icon in a 36 pixel high edit the margin is 10. The icon's centre is then at
    // x = 240 - 10 - 8 = 222, and y = 18 is half the edit's height.
    const QPoint icon_centre(240 - 10 - 8, 18);  // margin (36 - 16) / 2 = 10
    QTest::mouseClick(w.edit, Qt::LeftButton, {}, icon_centre);
    const std::vector<Message> messages = Take(spy);
    if (c.notifies) {
      // A notifying click posts exactly one message: 1055 with the control id and 0.
      EXPECT_EQ(messages, (std::vector<Message>{{1055, kId, 0}}));
      EXPECT_EQ(w.edit->cursorPosition(), 2);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    // Clicks on the text never notify.
    QTest::mouseClick(w.edit, Qt::LeftButton, {}, QPoint(60, 18));
    EXPECT_TRUE(Take(spy).empty());
  }
}

// Frame lines are one device pixel on device rows 0 and 1, so this runs at every scale.
TEST(ScaledImageEditTest, CueTextAndFrameColours) {
  // Everything below is measured in device pixels of the rendered shot: logical positions are
  // multiplied by the device pixel ratio s and rounded.
  EditWindow w;
  w.edit->SetCueText(QStringLiteral("Customer"));
  ASSERT_TRUE(testing::ShowActive(&w.window));
  w.other->setFocus();
  const double s = w.edit->devicePixelRatioF();
  // The frame is sampled at logical x = 120, about the edit's horizontal middle, where no text
  // reaches the top rows.
  const int middle = qRound(120 * s);
  const QRect text_area(qRound(12 * s), qRound(6 * s), qRound(200 * s), qRound(24 * s));
  // The colour the edit's inside is expected to have where nothing is drawn. StrongestColour is
  // given it with the area to search, and the last check requires one pixel to equal it exactly.
  const QColor background(245, 250, 255);

  QImage shot = testing::Render(w.edit);
  // Unfocused, device row 1 holds the plain frame colour. The tolerance of 6 allows for blending,
  // and the text checks allow 12 because glyph edges are antialiased.
  EXPECT_LE(ColourDistance(shot.pixelColor(middle, 1), colors::kFrame), 6)
      << Rgb(shot.pixelColor(middle, 1));
  QColor text = testing::StrongestColour(shot, text_area, background);
  EXPECT_LE(ColourDistance(text, colors::kCueText), 12) << "cue drawn in " << Rgb(text);

  // A click in the text area enters the edit and drops the cue; the two typed letters are then
  // drawn as ordinary text.
  QTest::mouseClick(w.edit, Qt::LeftButton, {}, QPoint(100, 18));
  QTest::keyClicks(w.edit, QStringLiteral("WM"));
  ASSERT_FALSE(w.edit->CueShown());
  shot = testing::Render(w.edit);
  // Focused, device row 1 turns to the accent colour while row 0 keeps the plain frame colour, so
  // the focus frame is drawn inside the outer one.
  EXPECT_LE(ColourDistance(shot.pixelColor(middle, 1), colors::kAccent), 6)
      << "focus frame " << Rgb(shot.pixelColor(middle, 1));
  EXPECT_LE(ColourDistance(shot.pixelColor(middle, 0), colors::kFrame), 6)
      << "outer frame " << Rgb(shot.pixelColor(middle, 0));
  // Only the "W": the caret after the text has a colour of its own.
  const int w_right = 8 + QFontMetrics(w.edit->font()).horizontalAdvance(QLatin1Char('W'));
  text = testing::StrongestColour(
      shot, QRect(text_area.topLeft(), QPoint(qRound(w_right * s), text_area.bottom())),
      background);
  EXPECT_LE(ColourDistance(text, colors::kDarkText), 12) << "text drawn in " << Rgb(text);
  // This point is expected to lie past the end of the two letters, so it must show the bare
  // background with no blending at all.
  EXPECT_EQ(shot.pixelColor(middle, qRound(18 * s)), background);
}

}  // namespace
}  // namespace veltrano::ui
