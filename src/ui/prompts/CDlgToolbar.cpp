/*
 * Builds the retry panel from template constants and places it at the work area's corner. It
 * drives the Retry dots with UiTimers and loads its pictures at paint time for the current
 * device-pixel ratio. ShowAtWorkArea enables Retry and starts the one-shot hide timer. OnRetry
 * disables the button, starts the repeating dots timer and posts kMsgRetry. Only
 * StopRetryAnimation, called by the main window, kills the dots timer and restores the caption, so
 * the dots run until it is called.
 */
#include "ui/prompts/CDlgToolbar.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

// Each picture has five ids, handed whole to CImageResource::LoadScaled together with the current
// scale.
constexpr int kLogoIds[5] = {1092, 1094, 1093, 463, 464};
constexpr int kBrokenIds[5] = {1095, 1097, 1096, 465, 466};

constexpr uint32_t kTitleText = 1107;
constexpr uint32_t kRetryText = 1108;
// Parallel arrays: line i shows kLineTexts[i] in the control named after kLineIds[i].
constexpr uint32_t kLineTexts[3] = {1109, 1110, 1111};
constexpr int kLineIds[3] = {1102, 1103, 1104};

// The template (independent pixels).
constexpr QSize kPanelSize{420, 180};
constexpr QPoint kLogoPos{16, 14};
constexpr QRect kTitleRect{44, 8, 300, 32};
constexpr QPoint kBrokenPos{24, 60};
constexpr int kLinesLeft = 100;
constexpr int kLinesTop = 54;
constexpr int kLineHeight = 22;
constexpr int kLinesWidth = 300;
constexpr QRect kRetryRect{294, 128, 110, 36};
// Device pixels from the work area's right and bottom edges.
constexpr double kEdgeGap = 10;

const QColor kTitleColor{50, 54, 58};
const QColor kLineColor{127, 143, 164};

// A Chinese UI uses the HeiTi face at the second height; any other language uses the dialog face
// at the first.
QFont PanelFont(int en_height, int zh_height) {
  return ChineseUi() ? UiFont(FontFace::kHeiTi, zh_height) : UiFont(FontFace::kDialog, en_height);
}

// The object name "text-<id>" lets the control be found by name. The panel owns it as parent, so
// the pointer the callers here drop is not leaked.
CVCenterStatic* Static(QWidget* parent, int id, uint32_t text, const QRect& rect, const QFont& font,
                       const QColor& color) {
  auto* control = new CVCenterStatic(UiText(text), parent);
  control->setObjectName(QStringLiteral("text-%1").arg(id));
  control->setGeometry(rect);
  control->setFont(font);
  control->text_color = color;
  return control;
}

}  // namespace

// A null parent makes the panel a top-level window. main_window_ is a QPointer, so a main window
// destroyed before ShowAtWorkArea reads as null there.
CDlgToolbar::CDlgToolbar(QWidget* main_window)
    : CSkinDialog(kTemplateId, kSkinForm, kCaptionClose | kCaptionWindowIcon, nullptr),
      main_window_(main_window) {
  SetDraggable(false);
  setObjectName(QStringLiteral("retry-panel"));
  setWindowTitle(UiText(kTitleText));
  setFixedSize(kPanelSize);

  Static(this, 1425, kTitleText, kTitleRect, PanelFont(22, 20), kTitleColor);
  const QFont line_font = PanelFont(16, 14);
  // Each line is 22 high, so the three lines start at y 54, 76 and 98.
  for (int i = 0; i < 3; ++i)
    Static(this, kLineIds[i], kLineTexts[i],
           QRect(kLinesLeft, kLinesTop + i * kLineHeight, kLinesWidth, kLineHeight), line_font,
           kLineColor);

  retry_ = new CImageButton(UiText(kRetryText), this, kRetryButtonId);
  retry_->setObjectName(QStringLiteral("button-1422"));
  retry_->setGeometry(kRetryRect);
  retry_->setFont(PanelFont(18, 16));
  retry_->ApplySecondaryLook(colors::kDarkText, colors::kDarkText, retry_->corner_diameter);
  retry_->draw_images = false;
  connect(retry_, &CImageButton::commandTriggered, this, [this] { OnRetry(); });
}

void CDlgToolbar::ShowAtWorkArea(QScreen* screen) {
  // The screen is chosen in order: the argument, then the main window's screen, then the primary
  // screen. If all are null, the panel shows where it already is.
  if (!screen && main_window_) screen = main_window_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    setScreen(screen);
    const QRect area = screen->availableGeometry();
    // The gap is in device pixels and move() takes independent ones. At ratio 1 on a 1920-wide
    // area at x 0, the panel lands at x = 1920 - 10 - 420 = 1490. At ratio 2 the gap becomes 5.
    const int gap = qRound(kEdgeGap / screen->devicePixelRatio());
    move(area.x() + area.width() - gap - width(), area.y() + area.height() - gap - height());
  }
  retry_->setEnabled(true);
  show();
  raise();
  activateWindow();
  // The lambda kills its own timer before hiding, so the timer fires once per show.
  UiTimers::Current().Set(this, kTimerHide, kHideAfterMs, [this] {
    UiTimers::Current().Kill(this, kTimerHide);
    hide();
  });
}

void CDlgToolbar::OnRetry() {
  // Disabling the button stops a second click from posting another retry until the main window
  // calls StopRetryAnimation.
  retry_->setEnabled(false);
  UiTimers::Current().Set(this, kTimerDots, kDotsPeriodMs, [this] { OnDotsTick(); });
  emit messagePosted(kMsgRetry, 0, 0);
}

// Every 400 ms one dot is appended until the caption holds three. The next tick resets it to the
// plain caption, so a full cycle of four states takes 1.6 s.
void CDlgToolbar::OnDotsTick() {
  const QString caption = retry_->text();
  retry_->setText(caption.contains(QStringLiteral("...")) ? UiText(kRetryText)
                                                          : caption + QLatin1Char('.'));
}

void CDlgToolbar::StopRetryAnimation() {
  UiTimers::Current().Kill(this, kTimerDots);
  retry_->setText(UiText(kRetryText));
  retry_->setEnabled(true);
}

void CDlgToolbar::PaintForeground(QPainter& painter) {
  // The pictures of the set of the screen the panel is on.
  const double scale = devicePixelRatioF();
  // pictures_scale_ starts at 0, which no real ratio equals, so the first paint always loads.
  if (scale != pictures_scale_) {
    pictures_scale_ = scale;  // a missing picture is reported once, not at every paint
    try {
      logo_ = CImageResource::ForScale(CImageResource::LoadScaled(kLogoIds, scale), scale);
      broken_ = CImageResource::ForScale(CImageResource::LoadScaled(kBrokenIds, scale), scale);
    } catch (const CNrdException& error) {
      // If the logo load throws, the second load is skipped. Both pixmaps keep whatever an earlier
      // scale loaded.
      LogToolkitError(error, "Retry panel pictures");
    }
  }
  // A null pixmap is skipped, so the panel still paints its text without pictures.
  if (!logo_.isNull()) painter.drawPixmap(kLogoPos, logo_);
  if (!broken_.isNull()) painter.drawPixmap(kBrokenPos, broken_);
}

}  // namespace veltrano::ui
