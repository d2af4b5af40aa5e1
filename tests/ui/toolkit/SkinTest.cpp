// Skinned windows: picture sets by scale, caption buttons, pictures of the manifest.
#include <gtest/gtest.h>

#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "ScopedPlatform.h"
#include "UiTestSupport.h"
#include "build_paths.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/CSkinDialog.h"
#include "ui/skin/PictureManifest.h"
#include "ui/skin/ScaleIndex.h"

namespace veltrano::ui {
namespace {

// Thresholds: below 1.4 gives index 0, negatives included; from 1.4 it is 1, from 1.9 it is 2,
// from 2.4 it is 3, and from 2.9 it is 4. For example, 2.5 gives index 3, suffix "25" and header
// suffix "25x". It also gives caption class 2, with factor 1.5 for main windows and 1.4 for forms.
// Index 1 keeps factor 1.0 for forms but 1.125 for main windows.
TEST(ScaleIndexTest, ThresholdsSuffixesAndButtonClasses) {
  struct Case {
    double scale;
    int index;
    const char* suffix;
    const char* header_suffix;
    int size_class;
    double factor;
    double form_factor;
  };
  const Case cases[] = {
      {-2.0, 0, "", "", 0, 1.0, 1.0},       {0.5, 0, "", "", 0, 1.0, 1.0},
      {1.0, 0, "", "", 0, 1.0, 1.0},        {1.39, 0, "", "", 0, 1.0, 1.0},
      {1.4, 1, "15", "15x", 1, 1.125, 1.0}, {1.5, 1, "15", "15x", 1, 1.125, 1.0},
      {1.9, 2, "2x", "2x", 2, 1.5, 1.4},    {2.0, 2, "2x", "2x", 2, 1.5, 1.4},
      {2.4, 3, "25", "25x", 2, 1.5, 1.4},   {2.5, 3, "25", "25x", 2, 1.5, 1.4},
      {2.89, 3, "25", "25x", 2, 1.5, 1.4},  {2.9, 4, "3x", "3x", 2, 1.5, 1.4},
      {4.0, 4, "3x", "3x", 2, 1.5, 1.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(ScaleIndex(c.scale), c.index);
    EXPECT_EQ(ScaleSuffix(c.index), QLatin1String(c.suffix));
    EXPECT_EQ(ScaleSuffix(c.index, true), QLatin1String(c.header_suffix));
    EXPECT_EQ(CaptionButtonClassFor(c.index, kSkinMain).size_class, c.size_class);
    EXPECT_DOUBLE_EQ(CaptionButtonClassFor(c.index, kSkinMain).factor, c.factor);
    EXPECT_DOUBLE_EQ(CaptionButtonClassFor(c.index, kSkinForm).factor, c.form_factor);
  }
}

TEST(PictureManifestTest, EveryListedPictureExistsAtItsSizeAndLoads) {
  // The manifest comes from the source tree. Each listed output is loaded from the build's res
  // folder, which VELTRANO_RES_DIR points at, so that folder must already be built.
  QFile file(QStringLiteral(VELTRANO_SOURCE_DIR "/resources/pictures/manifest.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QList<PictureEntry> entries;
  QString error;
  ASSERT_TRUE(ParsePictureManifest(QString::fromUtf8(file.readAll()), &entries, &error))
      << error.toStdString();
  ASSERT_FALSE(entries.isEmpty());
  qputenv("VELTRANO_RES_DIR", QByteArray(VELTRANO_BINARY_DIR "/res"));
  int checked = 0;
  for (const PictureEntry& entry : entries) {
    for (const PictureOutput& out : entry.Outputs()) {
      SCOPED_TRACE(out.path.toStdString());
      QImage image;
      try {
        // Paths under "pictures/" are numbered pictures: mid(9) drops that prefix and chopped(4) a
        // four-character extension, so "pictures/123.png" loads id 123. Other paths lose their
        // first four characters and load by file name.
        if (out.path.startsWith(QLatin1String("pictures/")))
          image = CImageResource::Load(out.path.mid(9).chopped(4).toInt());
        else
          image = CImageResource::LoadFile(out.path.mid(4));
      } catch (const CNrdException& e) {
        // A failed load is recorded and the loop moves on, so one bad picture does not hide the
        // others.
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(image.size(), out.size);
      // Each output must load at exactly the size the manifest lists for it, and with an alpha
      // channel.
      EXPECT_TRUE(image.hasAlphaChannel());
      ++checked;
    }
  }
  // This stops a manifest whose entries produce no outputs from passing without checking anything.
  EXPECT_GT(checked, 0);
  // The families the windows pick by scale come in all five sets.
  for (double scale : {1.0, 1.5, 2.0, 2.5, 3.0}) {
    // The five scales fall into the five indices once each, so both families must load in every
    // suffix set.
    EXPECT_NO_THROW(CImageResource::LoadScaled(QStringLiteral("palmera-fh"), scale, true));
    EXPECT_NO_THROW(CImageResource::LoadScaled(QStringLiteral("loadingsso"), scale));
  }
}

TEST(PictureManifestTest, MalformedLinesAreRefusedWithTheirLine) {
  const char* const bad[] = {
      "id 12a x.svg 16x16",   "ids 1,2,3 x.svg 16x16",   "res ../up x.svg 16x16",
      "id 12 x.png 16x16",    "id 12 x.svg 16",          "glyph 12 x.svg 16x16",
      "id 12 ../x.svg 16x16", "id 12 x.svg 16x16 COLOR", "id 12 x.svg 16x16 BG=#FFFFFF33",
  };
  // Each string is one malformed entry, placed after a comment line.
  for (const char* line : bad) {
    QList<PictureEntry> entries;
    QString error;
    EXPECT_FALSE(
        ParsePictureManifest(QStringLiteral("# c\n") + QLatin1String(line), &entries, &error))
        << line;
    EXPECT_TRUE(error.startsWith(QLatin1String("line 2"))) << error.toStdString();
  }
}

TEST(ImageResourceTest, MissingPictureRaisesTheLoaderError) {
  try {
    // No picture exists with id 99999. The loader throws CNrdException with the function name, a
    // file tag and a code, rather than returning an empty image.
    CImageResource::Load(99999);
    FAIL() << "no exception";
  } catch (const CNrdException& e) {
    EXPECT_EQ(e.function(), "CImageResource::Load");
    EXPECT_EQ(e.file(), "winImage");
    EXPECT_EQ(e.hresult(), 0x80070716u);  // ERROR_RESOURCE_NAME_NOT_FOUND wrapped
  }
  // A relative path climbing out with ".." and an absent file both throw the same exception type.
  EXPECT_THROW(CImageResource::LoadFile(QStringLiteral("../etc/passwd")), CNrdException);
  EXPECT_THROW(CImageResource::LoadFile(QStringLiteral("no-such-picture.png")), CNrdException);
}

TEST(SkinDialogTest, MissingHeaderPictureIsLoggedAndTheWindowStillShows) {
  // IsolatedFoundation captures the log so it can be searched below. The resource folder is
  // pointed at a path that does not exist, so the window's pictures fail to load.
  testing::IsolatedFoundation world;
  qputenv("VELTRANO_RES_DIR", "/nonexistent");
  CSkinDialog dialog(0, kSkinHeader, kCaptionClose, nullptr);
  dialog.resize(300, 200);
  dialog.show();  // must not throw out of the show event
  // The folder is restored as soon as show returns, so later tests load pictures normally.
  qputenv("VELTRANO_RES_DIR", QByteArray(VELTRANO_BINARY_DIR "/res"));
  EXPECT_TRUE(dialog.SkinInitialised());
  // The header band is drawn in its plain colour instead.
  const QImage shot = testing::Render(&dialog);
  ASSERT_FALSE(shot.isNull());
  const std::string log = world.LogText();
  const size_t at = log.find("Window pictures: ");
  ASSERT_NE(at, std::string::npos) << log;
  // This cuts out the whole log line that contains "Window pictures: ". It starts after the
  // previous newline, or at 0 when it is the first line, and ends at the next newline, or at the
  // end of the log.
  const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const std::string line = log.substr(start, log.find('\n', at) - start);
  EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
  EXPECT_NE(line.find("palmera-fh"), std::string::npos) << line;
}

// Runs once per scale (QT_SCALE_FACTOR 1 ... 3): placement in independent pixels follows the
// device-pixel rules of the caption buttons.
TEST(ScaledSkinTest, CaptionButtonsPlacementClassAndIcons) {
  // RunScale is the factor this run started with. xScale must equal it, showing the dialog took
  // the screen's scale.
  const double scale = testing::RunScale();
  const CaptionButtonClass size_class = CaptionButtonClassFor(ScaleIndex(scale), kSkinMain);
  CSkinDialog dialog(0, kSkinMain, kCaptionClose | kCaptionMinimize | kCaptionSettings, nullptr);
  dialog.resize(500, 300);
  dialog.show();
  ASSERT_DOUBLE_EQ(dialog.xScale(), scale);
  CCaptionButton* close = dialog.CaptionButton(kCommandCancel);
  CCaptionButton* minimize = dialog.CaptionButton(kCommandMinimize);
  CCaptionButton* settings = dialog.CaptionButton(kCommandSettings);
  ASSERT_TRUE(close && minimize && settings);
  // A side is 16 device pixels times the class factor, turned into logical pixels. At scale 1.5,
  // index 1 has factor 1.125, which gives 18 device pixels and qRound(18/1.5) = 12 logical.
  const int side = qRound(16 * size_class.factor / scale);
  EXPECT_EQ(close->width(), side);
  // In logical pixels at every scale, the close button's right edge is 11 in from the window's
  // right edge and its top is 11 down. Each button to its left starts 25 further left.
  EXPECT_EQ(close->geometry().right() + 1, qRound(500 - 11.0));
  EXPECT_EQ(close->y(), 11);
  EXPECT_EQ(close->x() - minimize->x(), 25);
  // After the minimise button of the main window the gap is 15 wider.
  EXPECT_EQ(minimize->x() - settings->x(), 40);
  EXPECT_EQ(close->IconCount(), 3);
  // The icon drawn fills the button in device pixels: 16, 18 or 24.
  const QImage shot = testing::Render(close);
  // Render gives device pixels, so the image width is 16 times the factor, within one pixel of
  // rounding.
  EXPECT_NEAR(shot.width(), 16 * size_class.factor, 1.0);

  CSkinDialog form(0, kSkinForm, kCaptionCloseSmall, nullptr);
  form.resize(300, 100);
  form.show();
  CCaptionButton* small = form.CaptionButton(kCommandCancel);
  ASSERT_TRUE(small);
  // The form's small close box is 9 device pixels times the form factor. At scale 2 that is 9 ×
  // 1.4 = 12.6, and qRound(12.6/2) = 6 logical, placed 8 in from the right and top.
  EXPECT_EQ(small->width(),
            qRound(9 * CaptionButtonClassFor(ScaleIndex(scale), kSkinForm).factor / scale));
  EXPECT_EQ(small->geometry().right() + 1, 300 - 8);
  EXPECT_EQ(small->y(), 8);
}

// Settings emits commandTriggered with its command id, and minimise sets WindowMinimized.
// showNormal restores the window before close, which finishes the dialog as Rejected.
TEST(SkinDialogTest, CaptionCommandsMinimiseAndClose) {
  CSkinDialog dialog(0, kSkinMain, kCaptionClose | kCaptionMinimize | kCaptionSettings, nullptr);
  dialog.resize(400, 200);
  dialog.show();
  QSignalSpy commands(&dialog, &CSkinDialog::commandTriggered);
  QTest::mouseClick(dialog.CaptionButton(kCommandSettings), Qt::LeftButton);
  ASSERT_EQ(commands.count(), 1);
  EXPECT_EQ(commands.at(0).at(0).toInt(), kCommandSettings);
  QTest::mouseClick(dialog.CaptionButton(kCommandMinimize), Qt::LeftButton);
  EXPECT_TRUE(dialog.windowState() & Qt::WindowMinimized);
  dialog.showNormal();
  QSignalSpy finished(&dialog, &QDialog::finished);
  QTest::mouseClick(dialog.CaptionButton(kCommandCancel), Qt::LeftButton);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
}

// The caption buttons keep the drawn buttons' keys: Space never presses one, Enter presses the
// one the user moved to with Tab (and only that one), and a click leaves the focus where it was.
TEST(SkinDialogTest, CaptionButtonKeysAndFocus) {
  CSkinDialog dialog(0, kSkinMain, kCaptionClose | kCaptionSettings, nullptr);
  dialog.resize(400, 200);
  dialog.show();
  dialog.activateWindow();
  // Focus and key events reach the buttons only once the window is active, so the test waits for
  // that first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 2000));
  CCaptionButton* settings = dialog.CaptionButton(kCommandSettings);
  CCaptionButton* close = dialog.CaptionButton(kCommandCancel);
  ASSERT_TRUE(settings && close);
  QSignalSpy commands(&dialog, &CSkinDialog::commandTriggered);
  QTest::mouseClick(settings, Qt::LeftButton);
  EXPECT_EQ(commands.count(), 1);
  // A mouse click runs the command without taking focus. The unfocused drawing is kept to compare
  // with the focused one.
  EXPECT_FALSE(settings->hasFocus());
  const QImage plain = testing::Render(settings);

  // Tab from the close button wraps round to the settings button.
  close->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(close, Qt::Key_Tab);
  ASSERT_TRUE(settings->hasFocus());
  // Focus that arrives by Tab must change the drawing, which means a focus rectangle is painted.
  EXPECT_NE(testing::Render(settings), plain) << "keyboard focus shows no focus rectangle";
  // Space leaves the count at 1, while Return raises it to 2, a second press of the settings
  // command.
  QTest::keyClick(settings, Qt::Key_Space);
  EXPECT_EQ(commands.count(), 1);
  QTest::keyClick(settings, Qt::Key_Return);
  EXPECT_EQ(commands.count(), 2);

  // Focus given by the program, not by Tab: Enter stays the window's business.
  close->setFocus(Qt::OtherFocusReason);
  settings->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(settings->hasFocus());
  QTest::keyClick(settings, Qt::Key_Return);
  EXPECT_EQ(commands.count(), 2);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(SkinDialogTest, BackgroundFrameAndPanelColours) {
  struct Case {
    int style;
    QPoint probe;
    QColor expected;
  };
  const Case cases[] = {
      {kSkinMain, {250, 150}, QColor(245, 250, 255)},
      {kSkinMain, {80, 150}, QColor(0, 211, 203)},
      {kSkinForm, {150, 150}, QColor(Qt::white)},
      {kSkinMain, {250, 0}, QColor(212, 223, 235)},  // the frame
  };
  for (const Case& c : cases) {
    CSkinDialog dialog(0, c.style, 0, nullptr);
    dialog.resize(400, 300);
    dialog.show();
    const QImage image = testing::Render(&dialog);
    const double s = dialog.devicePixelRatioF();
    // The probe is a logical point, multiplied by the device pixel ratio to find the image pixel.
    // It passes when the summed absolute red, green and blue differences are at most 6.
    const QColor got = image.pixelColor(qRound(c.probe.x() * s), qRound(c.probe.y() * s));
    EXPECT_LE(std::abs(got.red() - c.expected.red()) + std::abs(got.green() - c.expected.green()) +
                  std::abs(got.blue() - c.expected.blue()),
              6)
        << "style " << c.style << " at " << c.probe.x() << "," << c.probe.y() << " got "
        << got.name().toStdString();
  }
}

TEST(SkinDialogTest, DragsFromTheBackgroundExceptStyleThree) {
  for (int style : {kSkinMain, kSkinFixed}) {
    CSkinDialog dialog(0, style, 0, nullptr);
    dialog.resize(300, 200);
    dialog.move(100, 100);
    dialog.show();
    // Pending events are processed so the position from move() has settled before it is read.
    testing::ProcessEvents();
    const QPoint before = dialog.pos();
    // A press at (150,100), then a move and release at (190,130), is a drag of (40,30). The main
    // style moves by exactly that; the fixed style stays where it was.
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(150, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(190, 130), dialog.mapToGlobal(QPointF(190, 130)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(190, 130));
    if (style == kSkinFixed)
      EXPECT_EQ(dialog.pos(), before);
    else
      EXPECT_EQ(dialog.pos(), before + QPoint(40, 30));
  }
}

}  // namespace
}  // namespace veltrano::ui
