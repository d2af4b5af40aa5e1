// Controls that are only drawing: the progress bar, the log list's timeline, the check box.
#include <gtest/gtest.h>

#include <QTest>

#include "ControlPixels.h"
#include "UiTestSupport.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using testing::ColourDistance;
using testing::Rgb;

// Mixes each channel linearly in floating point: t = 0 gives a and t = 1 gives b. The two bar
// colours at t = 0.5 give about (255, 180, 30).
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t);
}

TEST(GradientProgressTest, EmptyRangeDrawsNothingAndHalfwayFillsTheLeftHalf) {
  const QColor parent_colour(0, 0, 255);
  struct Case {
    const char* what;
    int lower, upper, position;
    double filled;  // part of the width under the bar; < 0: nothing drawn
  };
  // A range that is empty, reversed, or has the position above its top draws no bar at all. A
  // position below the range draws the grey track with no fill. 200..400 at 300 fills (300 − 200)
  // / (400 − 200) = 0.5.
  const Case cases[] = {
      {"range 0..0", 0, 0, 0, -1},
      {"range 5..3", 5, 3, 4, -1},
      {"position above the range", 0, 100, 101, -1},
      {"halfway", 0, 100, 50, 0.5},
      {"halfway of 200..400", 200, 400, 300, 0.5},
      {"full", 0, 100, 100, 1.0},
      {"below the range", 10, 20, 5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The blue, auto-filled parent shows wherever the bar leaves pixels untouched, and that is
    // seen in the render of the whole window.
    QWidget window;
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, parent_colour);
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    window.resize(220, 40);
    auto* bar = new CGradientProgressCtrl(&window);
    bar->ApplyDownloadLook();
    bar->setGeometry(10, 10, 200, 20);
    bar->SetRange(c.lower, c.upper);
    bar->SetPos(c.position);
    window.show();
    // The bar's own render is used for the colour probes; the window's render is used for the
    // nothing-drawn check.
    const QImage shot = testing::Render(bar);
    const QImage whole = testing::Render(&window);
    const double s = bar->devicePixelRatioF();
    const int y = shot.height() / 2;
    if (c.filled < 0) {
      // The bar sits at (10, 10) independent pixels, so its area starts at 10·s device pixels in
      // the window image; shot.size() is already in device pixels.
      const QRect area(QPoint(qRound(10 * s), qRound(10 * s)), shot.size());
      for (int py = area.top(); py <= area.bottom(); ++py)
        for (int px = area.left(); px <= area.right(); ++px)
          ASSERT_EQ(whole.pixelColor(px, py), parent_colour) << px << "," << py;
      continue;
    }
    // Probes away from the rounded ends: the gradient runs over the bar only.
    for (double at : {0.1, 0.3, 0.45, 0.55, 0.7, 0.9}) {
      // The gradient spans only the filled part. With filled 0.5, the probe at 0.3 expects Mix(…,
      // 0.6). Probes past the fill expect the grey track. The tolerance of 8 is a sum over the
      // three channels.
      const int x = qRound(at * shot.width());
      const QColor expected =
          at < c.filled ? Mix(QColor(0xFF, 0xCF, 0x35), QColor(0xFF, 0x9A, 0x07), at / c.filled)
                        : QColor(0xB6, 0xB6, 0xB6);
      const QColor got = shot.pixelColor(x, y);
      EXPECT_LE(ColourDistance(got, expected), 8)
          << "at " << at << " got " << Rgb(got) << " expected " << Rgb(expected);
    }
  }
}

// Lengths of the timeline are independent pixels, the line itself one device pixel.
TEST(ScaledSuperListTest, TimelineDotsAndTextColoursByStatus) {
  // A default QColor is invalid, and that marks rows without a dot.
  const QColor none;  // no dot
  struct Case {
    QColor dot;
    QColor text;
  };
  // The table is indexed by status: statuses 0 to 3 draw a dot, 4 to 7 only the line, and both
  // halves repeat the same text colours.
  const Case cases[] = {
      {colors::kFrame, colors::kDarkText},
      {colors::kSuccess, colors::kSuccess},
      {colors::kError, colors::kError},
      {colors::kWarning, colors::kWarning},
      {none, colors::kDarkText},
      {none, colors::kSuccess},
      {none, colors::kError},
      {none, colors::kWarning},
  };
  CSuperListCtrl list;
  list.setFont(UiFont(FontFace::kDialog, 20, true));
  list.resize(300, 400);
  // AddLine must return rows 0 through 7 in order, so row and status coincide below.
  for (int status = 0; status < 8; ++status)
    ASSERT_EQ(list.AddLine(status, QStringLiteral("Hello"), status), status);
  list.show();
  const QImage shot = testing::Render(list.viewport());
  const double s = list.devicePixelRatioF();
  const QColor background = colors::kLightBackground;

  for (int status = 0; status < 8; ++status) {
    SCOPED_TRACE(::testing::Message() << "LineStatus " << status);
    EXPECT_EQ(list.LineStatus(status), status);
    const QRect cell = list.visualItemRect(list.item(status));
    // The cell is given in independent pixels; the inclusive bottom gets +1 before scaling. At s =
    // 2, a cell spanning 0..29 covers device rows 0..59.
    const int top = qRound(cell.top() * s);
    const int bottom = qRound((cell.bottom() + 1) * s) - 1;
    const int middle = (top + bottom) / 2;
    // The line's x is truncated rather than rounded. Its top row is frame-coloured in every cell,
    // and 8 pixels to the right is background.
    const int line_x = static_cast<int>(5 * s);
    EXPECT_EQ(shot.pixelColor(line_x, top), colors::kFrame) << "the timeline";
    EXPECT_EQ(shot.pixelColor(line_x + qRound(8 * s), top + 1), background);
    // In the middle row a dot must lie within 6 of its colour; without one, the line's frame
    // colour shows exactly.
    const QColor at_dot = shot.pixelColor(line_x, middle);
    if (cases[status].dot.isValid())
      EXPECT_LE(ColourDistance(at_dot, cases[status].dot), 6) << Rgb(at_dot);
    else
      EXPECT_EQ(at_dot, colors::kFrame) << "no dot, only the line: " << Rgb(at_dot);

    // The text: in its colour, starting 20 independent pixels from the cell's left.
    const QRect text_band(qRound(10 * s), top, shot.width() - qRound(10 * s), bottom - top + 1);
    // The band starts 10 pixels in, past the timeline, so the strongest colour found in it comes
    // from the text.
    const QColor text = testing::StrongestColour(shot, text_band, background);
    EXPECT_LE(ColourDistance(text, cases[status].text), 12) << Rgb(text);
    // The first column holding a pixel more than 30 from the background must fall between 20·s − 1
    // and 20·s + 4·s. At s = 1 that is 19..24, which allows for the glyph's side bearing.
    int first_ink = -1;
    for (int x = text_band.left(); x <= text_band.right() && first_ink < 0; ++x)
      for (int y = top; y <= bottom; ++y)
        if (ColourDistance(shot.pixelColor(x, y), background) > 30) {
          first_ink = x;
          break;
        }
    EXPECT_GE(first_ink, qRound(20 * s) - 1);
    EXPECT_LE(first_ink, qRound(20 * s) + qRound(4 * s));
  }
}

// The tick's pen is two device pixels; its corner sits at (0.4 w, 0.6 h).
TEST(ScaledCheckboxTest, ClickTogglesTheDrawnTick) {
  QWidget window;
  window.resize(60, 60);
  auto* box = new CCustomCheckbox(&window, 1158);
  box->setGeometry(10, 10, 20, 20);
  window.show();
  const double s = box->devicePixelRatioF();
  // For a 20-pixel box at s = 1 the corner is (8, 12); at s = 2 it is (16, 24).
  const QPoint corner(qRound(0.4 * 20 * s), qRound(0.6 * 20 * s));
  // The closest match over the 3×3 pixels around the corner, within 30, absorbs antialiasing and
  // the rounding of the corner's position.
  auto tick_drawn = [&] {
    const QImage shot = testing::Render(box);
    int best = 1000;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        best = std::min(
            best, ColourDistance(shot.pixelColor(corner + QPoint(dx, dy)), QColor(0, 212, 204)));
    return best <= 30;
  };
  auto white_at_corner = [&] {
    return testing::Render(box).pixelColor(corner) == QColor(Qt::white);
  };

  // Unchecked, the outermost columns are frame-coloured and the next one is white: a one-pixel
  // border around a white fill.
  const QImage plain = testing::Render(box);
  EXPECT_EQ(plain.pixelColor(0, plain.height() / 2), colors::kFrame);
  EXPECT_EQ(plain.pixelColor(plain.width() - 1, plain.height() / 2), colors::kFrame);
  EXPECT_EQ(plain.pixelColor(1, plain.height() / 2), QColor(Qt::white));
  EXPECT_TRUE(white_at_corner());
  EXPECT_FALSE(box->isChecked());

  // Each click toggles the state; the second one must leave the corner white again.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(tick_drawn());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(white_at_corner());
}

}  // namespace
}  // namespace veltrano::ui
