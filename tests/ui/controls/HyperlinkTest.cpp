// The link's size rule and its colours.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTest>
#include <cmath>

#include "ControlPixels.h"
#include "UiTestSupport.h"
#include "ui/controls/CHyperlink.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using testing::ColourDistance;
using testing::Rgb;

// The 12 pixels are device pixels: fewer independent pixels at higher scales.
TEST(ScaledHyperlinkTest, FitToTextAddsTwelveDevicePixelsAndKeepsTheCentre) {
  // The link takes its font from the parent, and the check below confirms the 14-pixel size.
  QWidget parent;
  parent.setFont(UiFont(FontFace::kDialog, 14));
  parent.resize(400, 200);
  CHyperlink link(QStringLiteral("Forgot Password?"), &parent, 1429);
  parent.show();
  const double s = link.devicePixelRatioF();
  const QSizeF text = QFontMetricsF(link.LinkFont()).size(Qt::TextSingleLine, link.text());
  EXPECT_EQ(link.LinkFont().pixelSize(), 14) << "the parent's font";
  // Twelve device pixels are 12/s independent pixels, rounded up; the −0.001 stops an exact whole
  // sum from rising by one. Width 100.0 at s = 2 gives 106.
  const QSize expected(static_cast<int>(std::ceil(text.width() + 12 / s - 0.001)),
                       static_cast<int>(std::ceil(text.height() + 12 / s - 0.001)));

  struct Case {
    bool vertical, horizontal;
  };
  for (const Case& c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "v " << c.vertical << " h " << c.horizontal);
    // Every combination starts from the same geometry, so the checks compare against one known
    // rectangle.
    const QRect before(100, 50, 300, 80);
    link.setGeometry(before);
    EXPECT_EQ(link.FitToText(c.vertical, c.horizontal), expected);
    const QRect after = link.geometry();
    EXPECT_EQ(after.size(), expected);
    // A centred axis may be off by one pixel, because an odd size change cannot split evenly; an
    // axis that is not centred keeps its top or left edge.
    if (c.vertical)
      EXPECT_LE(std::abs(after.center().y() - before.center().y()), 1);
    else
      EXPECT_EQ(after.top(), before.top());
    if (c.horizontal)
      EXPECT_LE(std::abs(after.center().x() - before.center().x()), 1);
    else
      EXPECT_EQ(after.left(), before.left());
  }
}

TEST(HyperlinkTest, NormalHoverAndVisitedColours) {
  QWidget parent;
  parent.setFont(UiFont(FontFace::kDialog, 20, true));
  parent.resize(300, 60);
  auto* link = new CHyperlink(QStringLiteral("Open"), &parent, 1);
  link->normal_color = QColor(0, 0, 255);
  link->hover_color = QColor(0, 160, 0);
  link->visited_color = QColor(128, 0, 128);
  link->setGeometry(10, 10, 200, 40);
  ASSERT_TRUE(testing::ShowActive(&parent));
  // Against the window's background, the strongest colour found is the text colour.
  auto ink = [&] {
    const QImage shot = testing::Render(&parent);
    return testing::StrongestColour(shot, shot.rect(), parent.palette().color(QPalette::Window));
  };
  EXPECT_LE(ColourDistance(ink(), link->normal_color), 12) << Rgb(ink());
  // Hovering is awaited before reading the colour, because the pointer move may arrive later.
  QTest::mouseMove(link, QPoint(10, 20));
  ASSERT_TRUE(QTest::qWaitFor([&] { return link->Hovering(); }, 2000));
  EXPECT_LE(ColourDistance(ink(), link->hover_color), 12) << Rgb(ink());
  // A click marks the link visited; once the pointer leaves, the visited colour takes the place of
  // the normal one.
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 20));
  EXPECT_TRUE(link->visited);
  QTest::mouseMove(&parent, QPoint(280, 55));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !link->Hovering(); }, 2000));
  EXPECT_LE(ColourDistance(ink(), link->visited_color), 12) << Rgb(ink());
}

}  // namespace
}  // namespace veltrano::ui
