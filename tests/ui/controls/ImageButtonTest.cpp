// Image buttons, the turning pictures and the link's keyboard: what the dialogs rely on.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "ControlPixels.h"
#include "UiTestSupport.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageButtonAnim.h"
#include "ui/controls/CRotateStatic.h"

namespace veltrano::ui {
namespace {

using testing::ColourDistance;
using testing::Rgb;

// Returns a widget with no owner; each test wraps it in unique_ptr, and the controls given it as
// parent go with it.
QWidget* Backdrop(const QColor& color, const QSize& size) {
  auto* backdrop = new QWidget;
  QPalette colours = backdrop->palette();
  colours.setColor(QPalette::Window, color);
  backdrop->setPalette(colours);
  backdrop->setAutoFillBackground(true);
  backdrop->resize(size);
  return backdrop;
}

// An opaque square of one colour; 24 matches the button's SetSize, so the centre pixel is the
// icon's colour.
QImage Solid(const QColor& color, int side = 24) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// Reads the centre pixel of a fresh render of the widget.
QColor CentreOf(QWidget* widget) {
  const QImage shot = testing::Render(widget);
  return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

TEST(ImageButtonTest, SpaceDoesNotClickTheButtonButFollowsTheLink) {
  std::unique_ptr<QWidget> window(Backdrop(Qt::white, {300, 100}));
  auto* button = new CImageButton(QStringLiteral("Login"), window.get(), 1);
  button->setGeometry(10, 10, 120, 30);
  auto* link = new CHyperlink(QStringLiteral("Forgot Password?"), window.get(), 1429);
  link->url = QStringLiteral("https://127.0.0.1/reset");
  link->setGeometry(10, 50, 200, 30);
  ASSERT_TRUE(testing::ShowActive(window.get()));
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  QSignalSpy follows(link, &CHyperlink::linkFollowed);

  // TabFocusReason makes the focus count as keyboard focus.
  button->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(button->hasFocus());
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(clicks.count(), 0);

  link->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(link->hasFocus());
  EXPECT_FALSE(link->visited);
  // On the focused link, Space emits linkFollowed once, carrying the link's url, and marks it
  // visited.
  QTest::keyClick(link, Qt::Key_Space);
  ASSERT_EQ(follows.count(), 1);
  EXPECT_EQ(follows.at(0).at(0).toString(), link->url);
  EXPECT_TRUE(link->visited);
  // Return follows the link a second time.
  QTest::keyClick(link, Qt::Key_Return);
  EXPECT_EQ(follows.count(), 2);
}

TEST(ImageButtonTest, FocusRectangleForKeyboardFocusOnly) {
  std::unique_ptr<QWidget> window(Backdrop(Qt::white, {300, 60}));
  auto* first = new CImageButton(QStringLiteral("First"), window.get(), 1);
  first->setGeometry(10, 10, 120, 36);
  auto* button = new CImageButton(QStringLiteral("Second"), window.get(), 2);
  button->setGeometry(150, 10, 120, 36);
  button->ApplySecondaryLook();  // hover and normal look alike: only the focus differs
  ASSERT_TRUE(testing::ShowActive(window.get()));

  // The plain image is taken while the second button is unfocused, so any focus drawing shows up
  // as a difference.
  first->setFocus(Qt::OtherFocusReason);
  const QImage plain = testing::Render(button);
  // Tab moves focus by keyboard and must change the render; a mouse click must leave it exactly as
  // plain.
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_TRUE(button->hasFocus());
  const QImage by_keyboard = testing::Render(button);
  EXPECT_NE(by_keyboard, plain) << "keyboard focus shows no focus rectangle";

  first->setFocus(Qt::OtherFocusReason);
  ASSERT_FALSE(button->hasFocus());
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 18));
  ASSERT_TRUE(button->hasFocus());
  EXPECT_EQ(testing::Render(button), plain) << "a click must not show the focus rectangle";
}

TEST(ImageButtonTest, UnsetHoverColourShowsTheParentWhileHovered) {
  const QColor parent_colour(0, 0, 255);
  std::unique_ptr<QWidget> window(Backdrop(parent_colour, {200, 80}));
  auto* button = new CImageButton(window.get(), 1);
  button->setGeometry(20, 20, 100, 40);
  button->normal_color = QColor(255, 0, 0);  // hover colour stays unset
  ASSERT_TRUE(testing::ShowActive(window.get()));
  const double s = window->devicePixelRatioF();
  // (70, 40) lies inside the button, which spans x 20..120 and y 20..60, and is scaled to device
  // pixels.
  const QPoint probe(qRound(70 * s), qRound(40 * s));

  EXPECT_EQ(testing::Render(window.get()).pixelColor(probe), QColor(255, 0, 0));
  QTest::mouseMove(button, QPoint(50, 20));
  // On a real X server the pointer moves asynchronously.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->Hovering(); }, 2000));
  // While hovered, the unset hover colour lets the parent's blue through instead of the red.
  EXPECT_EQ(testing::Render(window.get()).pixelColor(probe), parent_colour);
}

TEST(ImageButtonTest, IconFollowsTheDrawingState) {
  const QColor normal(255, 0, 0), hover(0, 255, 0), pressed(0, 0, 255);
  struct Case {
    const char* what;
    int icons;
    bool disable;
    bool press;
    QColor expected;
  };
  // Icons are added in the order normal, hover, pressed. With three icons, disabled draws the
  // third one; with a single icon, every state draws that icon.
  const Case cases[] = {
      {"three icons, normal", 3, false, false, normal},
      {"three icons, pressed", 3, false, true, pressed},
      {"three icons, disabled shows the pressed icon", 3, true, false, pressed},
      {"one icon, disabled", 1, true, false, normal},
      {"one icon, pressed", 1, false, true, normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QWidget> window(Backdrop(Qt::white, {100, 100}));
    auto* button = new CImageButton(window.get(), 1);
    button->move(10, 10);
    button->SetSize(24, 24);
    const QColor colours[] = {normal, hover, pressed};
    // Only the first c.icons colours are added, so the one-icon cases have the red icon alone.
    for (int i = 0; i < c.icons; ++i) button->AddIconImage(Solid(colours[i]));
    button->setEnabled(!c.disable);
    window->show();
    // The button is still pressed while the centre pixel is read; the release comes only after the
    // check.
    if (c.press) QTest::mousePress(button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(CentreOf(button), c.expected) << Rgb(CentreOf(button));
    if (c.press) QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(12, 12));
  }
}

// An arrow pointing right: any turn changes its pixels.
QImage Arrow() {
  // A transparent 24×24 image holding a horizontal bar and a vertical bar near its right end; a
  // 15° turn moves pixels, while a full turn returns the same image.
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.fillRect(2, 10, 20, 4, QColor(0, 211, 203));
  painter.fillRect(16, 4, 4, 16, QColor(0, 211, 203));
  return image;
}

// The spinner and the animated button both run timer 1 every 180 ms, and each tick adds 15°.
TEST(SpinnerTest, TimerOneTurnsBy15DegreesEvery180Ms) {
  testing::ManualUiTimers timers;
  std::unique_ptr<QWidget> window(Backdrop(Qt::white, {200, 60}));
  auto* spinner = new CRotateStatic(window.get());
  spinner->SetPicture(Arrow());
  spinner->setGeometry(10, 10, 24, 24);
  auto* button = new CImageButtonAnim(QStringLiteral("Login"), window.get(), 1);
  button->setGeometry(50, 10, 120, 36);
  button->ApplyPrimaryLook();
  button->SetPicture(Arrow());
  window->show();

  // This picture of the button at rest is the reference for the comparison after stopping.
  const QImage still_button = testing::Render(button);
  spinner->Start();
  button->SetAnimating(true);
  struct Turning {
    QWidget* widget;
    std::function<int()> angle;
  };
  const Turning turning[] = {{spinner, [&] { return spinner->Angle(); }},
                             {button, [&] { return button->Angle(); }}};
  for (const Turning& t : turning) {
    SCOPED_TRACE(t.widget->metaObject()->className());
    // The period is read before firing, so it reflects Start and SetAnimating alone.
    EXPECT_EQ(timers.Period(t.widget, 1), 180);
    const QImage start = testing::Render(t.widget);
    ASSERT_TRUE(timers.Fire(t.widget, 1));
    EXPECT_EQ(t.angle(), 15);
    EXPECT_NE(testing::Render(t.widget), start);
    // Twenty-three more ticks make 24 × 15° = 360°, which wraps the angle to 0 and gives back the
    // starting image.
    for (int i = 1; i < 24; ++i) timers.Fire(t.widget, 1);
    EXPECT_EQ(t.angle(), 0);
    EXPECT_EQ(testing::Render(t.widget), start) << "a full turn is 24 ticks";
  }
  EXPECT_NE(testing::Render(button), still_button) << "the animation shows over the button";

  // Stopping must end timer 1 for both widgets, and the button must then draw exactly as it did
  // before the animation.
  spinner->Stop();
  button->SetAnimating(false);
  EXPECT_FALSE(timers.IsActive(spinner, 1));
  EXPECT_FALSE(timers.IsActive(button, 1));
  EXPECT_EQ(testing::Render(button), still_button) << "stopped, it draws as an image button";
}

}  // namespace
}  // namespace veltrano::ui
