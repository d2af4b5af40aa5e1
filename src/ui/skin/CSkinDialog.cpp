/*
 * Implements a frameless dialog that draws its own skin. InitSkin runs on the first show, or
 * earlier if called: it takes the device pixel ratio as the scale, builds the caption buttons from
 * a table, loads the window icon and header picture, and sets the rounded mask. Any picture
 * failure is logged and reported by returning false. The background is cached in canvas_ and
 * redrawn only when the size or scale changes, while PaintForeground runs on every paint. Resizes
 * after initialisation rebuild the buttons and the region, and the mouse handlers drag the window.
 */
#include "ui/skin/CSkinDialog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "foundation/Logging.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/ScaleIndex.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/VisualFocusOrder.h"

namespace veltrano::ui {

namespace {

struct CaptionButtonKind {
  uint32_t flag;
  int command;
  // The order within a row matches CCaptionButton::State, because AddIcon appends in that order.
  int icons[3][3];  // by size class: normal, hover, pressed
};

// The table order is the placement order, from the right edge leftwards; only rows whose flag is
// set take a place.
constexpr CaptionButtonKind kCaptionButtons[] = {
    {kCaptionClose, kCommandCancel, {{138, 139, 140}, {218, 220, 222}, {219, 221, 223}}},
    {kCaptionMinimize, kCommandMinimize, {{132, 133, 134}, {237, 238, 239}, {233, 234, 236}}},
    {kCaptionSettings, kCommandSettings, {{156, 157, 158}, {230, 231, 232}, {227, 228, 229}}},
    {kCaptionCloseSecond, kCommandCancel, {{250, 260, 270}, {243, 244, 245}, {240, 241, 242}}},
    {kCaptionCloseSmall, kCommandCancel, {{408, 136, 414}, {410, 413, 416}, {409, 412, 415}}},
};

// The names a screen reader gives the drawn caption buttons (the main window's settings button
// opens its about page).
uint32_t CaptionButtonNameId(int command) {
  // Cancel, and any command not listed, share the default name.
  switch (command) {
    case kCommandMinimize:
      return 5801;
    case kCommandSettings:
      return 5802;
    default:
      return 5800;
  }
}

constexpr int kAppIconId = 128;
// The header is filled with this colour when the header picture could not be loaded.
const QColor kHeaderFallback{0, 211, 203};

}  // namespace

CSkinDialog::CSkinDialog(int template_id, int skin_style, uint32_t caption_flags, QWidget* parent,
                         bool child)
    : QDialog(parent),
      template_id_(template_id),
      skin_style_(skin_style),
      caption_flags_(caption_flags) {
  // A child is a plain widget inside its parent. A window is frameless and carries the minimise
  // hint only when it has a minimise button.
  if (child)
    setWindowFlags(Qt::Widget);
  else
    setWindowFlags(
        Qt::Dialog | Qt::FramelessWindowHint |
        ((caption_flags & kCaptionMinimize) ? Qt::WindowMinimizeButtonHint : Qt::WindowFlags()));
  // The background comes from paintEvent, not from a style sheet.
  setAttribute(Qt::WA_StyledBackground, false);
}

CSkinDialog::~CSkinDialog() = default;

int CSkinDialog::scaleIndex() const { return ScaleIndex(x_scale_); }

CCaptionButton* CSkinDialog::CaptionButton(int command) const {
  for (CCaptionButton* button : caption_buttons_)
    if (button->commandId() == command) return button;
  return nullptr;
}

bool CSkinDialog::InitSkin() {
  // The flag is set before any work, so a failed load is not retried on later shows, and later
  // calls return true.
  if (skin_initialised_) return true;
  skin_initialised_ = true;
  x_scale_ = y_scale_ = devicePixelRatioF();
  WriteDebugLogF("XScale=%f,YScale=%f", {x_scale_, y_scale_});
  bool complete = true;
  // There are two separate try blocks, so a missing caption icon does not stop the window icon or
  // the header picture from loading.
  try {
    BuildCaptionButtons();
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Caption buttons");
    complete = false;
  }
  try {
    if (caption_flags_ & kCaptionWindowIcon && skin_style_ != kSkinForm)
      window_icon_ = CImageResource::ForScale(CImageResource::Load(kAppIconId), x_scale_);
    if (skin_style_ == kSkinHeader)
      header_image_ = CImageResource::LoadScaled(QStringLiteral("palmera-fh"), x_scale_, true);
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Window pictures");
    complete = false;
  }
  // The cached background is dropped, so the next paint redraws it at the measured scale.
  UpdateRegion();
  canvas_ = QPixmap();
  update();
  return complete;
}

void CSkinDialog::BuildCaptionButtons() {
  // The old buttons are deleted and rebuilt from scratch; this also runs on every resize.
  qDeleteAll(caption_buttons_);
  caption_buttons_.clear();
  const CaptionButtonClass size_class = CaptionButtonClassFor(ScaleIndex(x_scale_), skin_style_);
  // Caption buttons are 16 x 16 device pixels before the class factor: in independent pixels
  // that is divided by the scale.
  const double unit = size_class.factor / x_scale_;
  const bool form = skin_style_ == kSkinForm;
  const double side = ((form && (caption_flags_ & kCaptionCloseSmall)) ? 9 : 16) * unit;
  // The margins from the right and top edges are 8 for form dialogs and 11 otherwise.
  double right = width() - (form ? 8 : 11);
  const double top = form ? 8 : 11;
  for (const CaptionButtonKind& kind : kCaptionButtons) {
    if (!(caption_flags_ & kind.flag)) continue;
    const double this_side = kind.flag == kCaptionCloseSmall ? 9 * unit : side;
    auto* button = new CCaptionButton(this, kind.command);
    button->setAccessibleName(UiText(CaptionButtonNameId(kind.command)));
    button->setObjectName(QStringLiteral("caption-%1").arg(kind.command));
    // For example, width 400, a non-form style and a side of 16 give a first rectangle of (373,
    // 11, 16, 16).
    const QRect rect(qRound(right - this_side), qRound(top), qRound(this_side), qRound(this_side));
    button->setGeometry(rect);
    caption_buttons_.push_back(button);
    // AddIcon can throw part way through; the button is already parented and listed, so the next
    // rebuild deletes it.
    for (int id : kind.icons[size_class.size_class]) button->AddIcon(id);
    connect(button, &CCaptionButton::commandTriggered, this, &CSkinDialog::OnCommand);
    button->show();
    // Each button steps 25 leftwards, whatever its size.
    right -= 25;
    if (kind.flag == kCaptionMinimize && skin_style_ == kSkinMain) {
      // right + 25 − this_side is the minimise button's left edge, and the centre lies 7.5 further
      // left. At scale 1 and width 400, the close button moves right to 364 and the minimise
      // button spans 348 to 364. right becomes 339, the centre is (341, 19), and right then drops
      // to 324.
      minimize_gap_centre_ = QPoint(qRound(right + 25 - this_side - 7.5), qRound(top + side / 2));
      right -= 15;
    }
  }
}

void CSkinDialog::UpdateRegion() {
  // Child widgets get a mask only in the form style.
  if (!isWindow() && skin_style_ != kSkinForm) return;
  // Offscreen rendering (tests, the gallery) has no window shapes; the frame is drawn anyway.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 3, 3);
  // The mask is the polygon approximation of a rectangle with a 3-pixel corner radius, so the
  // corners outside the frame are cut away.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CSkinDialog::OnCommand(int command_id) {
  // Minimise and Cancel are handled here; every other command leaves through the signal. Overrides
  // should keep this routing.
  if (command_id == kCommandMinimize) {
    showMinimized();
    return;
  }
  if (command_id == kCommandCancel) {
    reject();
    return;
  }
  emit commandTriggered(command_id);
}

bool CSkinDialog::focusNextPrevChild(bool next) {
  // The visual order is tried first; Qt's own focus chain is used only when that finds nothing.
  return MoveFocusInVisualOrder(this, next) || QDialog::focusNextPrevChild(next);
}

void CSkinDialog::showEvent(QShowEvent* event) {
  // The skin is built before the base show, so the caption buttons exist when the window first
  // appears.
  InitSkin();
  QDialog::showEvent(event);
}

void CSkinDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Before initialisation there are no buttons or region to follow the new size.
  if (skin_initialised_) {
    UpdateRegion();
    // Caption buttons keep their distance from the right edge.
    try {
      BuildCaptionButtons();
    } catch (const CNrdException& error) {
      LogToolkitError(error, "Caption buttons");
    }
  }
}

void CSkinDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double scale = devicePixelRatioF();
  // For example, 400×300 at scale 1.5 gives a 600×450 pixmap; only a change of size or ratio makes
  // a new one.
  if (canvas_.size() != size() * scale || canvas_.devicePixelRatio() != scale) {
    canvas_ = QPixmap(size() * scale);
    canvas_.setDevicePixelRatio(scale);
    // A null pixmap skips the background, but the foreground is still painted below.
    if (canvas_.isNull()) {
      WriteLog("CMemoryDC::Update: no canvas for the window background", kLogError);
    } else {
      QPainter canvas_painter(&canvas_);
      PaintSkin(canvas_painter);
    }
  }
  if (!canvas_.isNull()) painter.drawPixmap(0, 0, canvas_);
  // Exceptions from derived painting are caught so that none leaves this event handler.
  try {
    PaintForeground(painter);
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Painting");
  } catch (const std::exception& error) {
    WriteLogF(kLogError, "Painting: %s", {error.what()});
  }
}

void CSkinDialog::PaintSkin(QPainter& painter) {
  const QRect client = rect();
  painter.fillRect(client, skin_style_ == kSkinMain ? colors::kLightBackground : QColor(Qt::white));
  if (!window_icon_.isNull() && skin_style_ != kSkinForm)
    painter.drawPixmap(QRectF(7, 7, 21 / x_scale_, 19 / y_scale_), window_icon_,
                       QRectF(window_icon_.rect()));
  painter.setRenderHint(QPainter::Antialiasing);
  if (skin_style_ == kSkinMain) {
    QLinearGradient panel(0, 0, 0, client.height());
    panel.setColorAt(0, QColor(0, 211, 203));
    panel.setColorAt(1, QColor(0, 212, 204));
    // The left panel is 171 pixels wide, with a slight vertical gradient.
    painter.fillRect(QRectF(0, 0, 171, client.height()), panel);
  } else if (skin_style_ == kSkinHeader) {
    const QRectF header(0, 0, client.width(), 101);
    if (header_image_.isNull())
      painter.fillRect(header, kHeaderFallback);
    else
      painter.drawImage(header, header_image_);
  }
  painter.setPen(QPen(colors::kFrame, 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1-pixel pen on the pixel grid, so the frame stays sharp.
  painter.drawRoundedRect(QRectF(client).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && Draggable() && isWindow()) {
    // Wayland lets only the compositor move windows; elsewhere the window follows the pointer.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle() &&
        windowHandle()->startSystemMove())
      return;
    dragging_ = true;
    // Keeping the pointer's offset from the frame's corner stops the window from jumping to the
    // pointer.
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    move(event->globalPosition().toPoint() - drag_offset_);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing any button ends the drag.
  dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

}  // namespace veltrano::ui
