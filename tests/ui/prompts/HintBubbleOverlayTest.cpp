// Hint bubbles (wrapping, one per page, the tail on the anchor), the dimming overlay and the
// vertically centred text control.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include "UiTestSupport.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/prompts/CCusToolTip.h"
#include "ui/prompts/CLayerDlg.h"

namespace veltrano::ui {
namespace {

double TenEach(const QString& text) { return 10.0 * text.size(); }

QWidget* Page(QWidget& page, const QColor& background) {
  page.setAutoFillBackground(true);
  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, background);
  page.setPalette(palette);
  page.resize(400, 300);
  page.show();
  return &page;
}

int Distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

TEST(HintBubbleTest, WrapsBeforeCharactersThatAreNotLettersOrDigits) {
  struct Case {
    const char* text;
    double limit;
    const char* expected;
  };
  const Case cases[] = {
      {"short", 100, "short"},
      // The longest beginning that fits and ends before a space or a sign.
      {"aaa bbb ccc ddd", 80, "aaa bbb\nccc ddd"},
      {"abcdef-ghij", 80, "abcdef\n-ghij"},
      // One long word: no place to break, it stays one line.
      {"abcdefghijklmnopqrstuvwxyz0123456789", 80, "abcdefghijklmnopqrstuvwxyz0123456789"},
      // A long word after a break place: the rest stays whole.
      {"ab cdefghijklmnop", 80, "ab\ncdefghijklmnop"},
      // Chinese characters are all break places.
      {"一二三四五六七八九十", 40, "一二三四\n五六七八\n九十"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CCusToolTip::WrapText(QString::fromUtf8(c.text), c.limit, TenEach),
              QString::fromUtf8(c.expected))
        << c.text;
}

TEST(HintBubbleTest, OnePerPageAndThePageClosesIt) {
  QWidget page;
  Page(page, Qt::white);
  QPointer<CCusToolTip> first =
      CCusToolTip::Open(QStringLiteral("First hint"), QPoint(200, 200), &page, &page);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(CCusToolTip::Open(QStringLiteral("Second"), QPoint(100, 100), &page, &page), nullptr);
  EXPECT_EQ(CCusToolTip::Current(&page), first.data());
  EXPECT_EQ(page.findChildren<CCusToolTip*>().size(), 1);

  CCusToolTip::Close(&page);
  EXPECT_EQ(CCusToolTip::Current(&page), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  CCusToolTip* again = CCusToolTip::Open(QStringLiteral("Again"), QPoint(200, 200), &page, &page);
  ASSERT_TRUE(again);
  EXPECT_EQ(CCusToolTip::Current(&page), again);
}

// The wrapping width is 222 device pixels; the padding is in independent pixels.
TEST(ScaledHintBubbleTest, LongWordStaysOneLineAndTheTailTipTouchesTheAnchor) {
  const double scale = testing::RunScale();
  QWidget page;
  const QColor background(20, 40, 60);
  Page(page, background);

  const QString word = QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis");
  CCusToolTip* one = CCusToolTip::Open(word, QPoint(200, 150), &page, &page);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->WrappedText(), word);
  EXPECT_GT(QFontMetricsF(one->font()).horizontalAdvance(word), 222 / scale);
  CCusToolTip::Close(&page);

  const QString sentence = QStringLiteral("Use 8 to 64 characters with letters and digits");
  const QPoint anchor(200, 150);
  CCusToolTip* bubble = CCusToolTip::Open(sentence, anchor, &page, &page);
  ASSERT_TRUE(bubble);
  const QFontMetricsF metrics(bubble->font());
  for (const QString& line : bubble->WrappedText().split(QLatin1Char('\n')))
    EXPECT_LE(metrics.horizontalAdvance(line), 222 / scale) << line.toStdString();
  EXPECT_EQ(bubble->TailTip(), anchor);
  EXPECT_EQ(bubble->geometry().bottom() + 1, anchor.y());
  const QSizeF text = metrics.size(0, bubble->WrappedText());
  EXPECT_EQ(bubble->width(), qCeil(text.width()) + 25);
  EXPECT_EQ(bubble->height(), qCeil(text.height()) + 28);

  const QImage image = testing::Render(&page);
  const auto at = [&](double x, double y) {
    return image.pixelColor(qFloor(x * scale), qFloor(y * scale));
  };
  // The tail narrows to its tip: 2 above the tip it is there, 6 above it is under 8 either side
  // of the middle (10 at its 8-high base); beside it, below the body, the page shows.
  EXPECT_GT(Distance(at(anchor.x(), anchor.y() - 2), background), 200);
  for (int side : {-1, 1}) {
    EXPECT_GT(Distance(at(anchor.x() + side * 4, anchor.y() - 6), background), 200) << side;
    EXPECT_LT(Distance(at(anchor.x() + side * 12, anchor.y() - 6), background), 10) << side;
  }
  // Inside the body: white, with red text somewhere in the text rectangle.
  const QRect body = bubble->geometry();
  EXPECT_EQ(at(body.x() + 5, body.y() + 5), QColor(Qt::white));
  bool red = false;
  const QRectF text_rect = bubble->TextRect().translated(body.topLeft());
  for (int y = qFloor(text_rect.top() * scale); y < text_rect.bottom() * scale && !red; ++y)
    for (int x = qFloor(text_rect.left() * scale); x < text_rect.right() * scale && !red; ++x) {
      const QColor c = image.pixelColor(x, y);
      red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
  EXPECT_TRUE(red);
}

TEST(OverlayTest, TakesTheOwnersCurrentRectangleEachTimeItIsShownAndDimsIt) {
  QWidget owner;
  Page(owner, Qt::white);
  owner.resize(300, 200);
  CLayerDlg layer(&owner);
  EXPECT_FALSE(layer.isVisible());
  layer.show();
  EXPECT_EQ(layer.geometry(), QRect(0, 0, 300, 200));

  const QImage image = testing::Render(&owner);
  const QColor dimmed = image.pixelColor(image.width() / 2, image.height() / 2);
  const int expected = qRound(255 * (1 - CLayerDlg::kAlpha / 255.0));  // 141
  EXPECT_LE(std::abs(dimmed.red() - expected), 2) << dimmed.name().toStdString();
  EXPECT_EQ(dimmed.red(), dimmed.blue());

  layer.hide();
  owner.resize(520, 380);
  EXPECT_EQ(layer.size(), QSize(300, 200));  // only a show follows the owner
  layer.show();
  EXPECT_EQ(layer.geometry(), QRect(0, 0, 520, 380));
}

TEST(VCenterStaticTest, WrappedTextSitsInTheVerticalMiddle) {
  QWidget backdrop;
  Page(backdrop, Qt::white);
  CVCenterStatic control(QStringLiteral("Some words that wrap onto a second line"), &backdrop);
  control.setGeometry(10, 10, 150, 120);
  control.text_color = Qt::black;
  control.show();
  const QImage image = testing::Render(&control);
  int top = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).red() < 128) {
        if (top < 0) top = y;
        bottom = y;
      }
  ASSERT_GE(top, 0);
  const QRect text = control.TextRect();
  EXPECT_GT(
      control.fontMetrics().boundingRect(control.rect(), Qt::TextWordWrap, control.text()).height(),
      control.fontMetrics().height());  // really two lines
  const double middle = (top + bottom + 1) / 2.0 / control.devicePixelRatioF();
  EXPECT_NEAR(middle, 60, 4) << "ink from " << top << " to " << bottom;
  EXPECT_GT(text.top(), 0);
}

}  // namespace
}  // namespace veltrano::ui
