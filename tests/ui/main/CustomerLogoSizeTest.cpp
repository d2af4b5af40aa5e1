// The tenant's logo is the server's picture: its size is capped before it is decoded and it is
// drawn in the logo's own place, never at the size the server chose.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "ScopedPlatform.h"
#include "UiTestSupport.h"
#include "auth/CustomerLogoFetch.h"
#include "foundation/SettingsStore.h"
#include "ui/skin/CustomerLogo.h"

namespace veltrano::ui {
namespace {

class CustomerLogoSizeTest : public ::testing::Test {
 protected:
  void Place(const QSize& size) {
    const QString folder = CustomerLogo::Folder("10086");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(
        picture.save(folder + "/" + CustomerLogo::FileName(CustomerLogo::kPicture, 0), "PNG"));
    SetSettingInt("SupportCustomLogo", 1);
  }
  testing::IsolatedFoundation world_;
};

TEST_F(CustomerLogoSizeTest, AHugePictureIsNotDecodedAndALargeOneIsScaledToItsPlace) {
  struct Case {
    QSize stored;
    QSize shown;  // empty: not shown
  } cases[] = {
      {{kMaxLogoSide + 1, 10}, {}}, {{10, kMaxLogoSide + 1}, {}},
      {{1000, 1000}, {50, 50}},  // the picture logo is 50 pixels high at scale 1
      {{2000, 100}, {400, 20}},  // no wider than eight times its height
      {{40, 40}, {40, 40}},      // small ones stay as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        QStringLiteral("%1x%2").arg(c.stored.width()).arg(c.stored.height()).toStdString());
    Place(c.stored);
    const QImage image = CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086");
    EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.shown);
  }
}

TEST_F(CustomerLogoSizeTest, TheHeaderLogoStaysInsideTheHeader) {
  Place({1000, 1000});
  QWidget window;
  window.resize(30, 200);
  QLabel* label = CustomerLogo::ShowOnHeader(&window, 40, "10086");
  ASSERT_NE(label, nullptr);
  EXPECT_LE(label->width(), 30);
  EXPECT_LE(label->height(), 40);
  EXPECT_GE(label->x(), 0);
  EXPECT_GE(label->y(), 0);
}

}  // namespace
}  // namespace veltrano::ui
