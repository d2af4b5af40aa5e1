#include "ui/prompts/CDlgTopPrompt.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/controls/CVCenterStatic.h"
#include "ui/controls/ControlAccessibility.h"
#include "ui/prompts/PromptAccessibility.h"
#include "ui/prompts/PromptSlot.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/ScaleIndex.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

constexpr char kSlot[] = "veltrano-message-bar";

// Where the template puts the icon and the text, and its height (independent pixels). A bar of
// two lines grows to keep both lines clear of the edges.
constexpr int kIconLeft = 14;
constexpr int kTextLeft = 40;
constexpr int kTemplateHeight = 40;
constexpr int kTextMarginY = 8;
constexpr int kOwnerMargin = 10;
// The small close button sits 8 from the right edge; the text stays 4 away from it.
constexpr double kCloseRight = 8;
constexpr double kCloseGap = 4;
// Device pixels: the distance from the owner's top, the outline's corner and the shadow band.
constexpr double kTopOffset = 10;
constexpr double kOutlineRadius = 6;
constexpr double kShadowBand = 3;
// The main window's left panel the shadow must clear.
constexpr int kLeftPanelWidth = 171;

const QRgb kOutlineColor = 0xC8D4DFEB;

constexpr int kErrorIcons[5] = {334, 335, 336, 459, 460};
constexpr int kInformationIcons[5] = {331, 332, 333, 457, 458};
constexpr int kWarningIcons[5] = {417, 420, 418, 467, 468};

const int (*IconIds(int kind))[5] {
  switch (kind) {
    case CDlgTopPrompt::kError:
      return &kErrorIcons;
    case CDlgTopPrompt::kInformation:
      return &kInformationIcons;
    case CDlgTopPrompt::kWarning:
      return &kWarningIcons;
    default:
      return nullptr;
  }
}

bool IsBreak(QChar c) { return c == QLatin1Char(' ') || c == QChar(0xFF0C); }  // "，"

}  // namespace

CDlgTopPrompt::CDlgTopPrompt(QWidget* owner, const QString& text, int kind, int owner_kind)
    : CSkinDialog(kTemplateId, kSkinForm, kCaptionCloseSmall | kCaptionWindowIcon, owner, true),
      text_(text),
      kind_(kind),
      owner_kind_(owner_kind) {
  RegisterPromptAccessibility();
  SetDraggable(false);
  setObjectName(QStringLiteral("message-bar"));
  text_control_ = new CVCenterStatic(this);
  text_control_->setObjectName(QStringLiteral("text-1083"));
  hide();
}

CDlgTopPrompt::~CDlgTopPrompt() {
  UiTimers::Current().Kill(this, kTimerAutoClose);
  if (parentWidget()) PromptSlot::Clear(parentWidget(), kSlot, this);
}

CDlgTopPrompt* CDlgTopPrompt::Show(QWidget* owner, const QString& text, int kind, int owner_kind) {
  if (!owner) return nullptr;
  CloseCurrent(owner);
  auto* bar = new CDlgTopPrompt(owner, text, kind, owner_kind);
  PromptSlot::Put(owner, kSlot, bar);
  bar->Open();
  return bar;
}

CDlgTopPrompt* CDlgTopPrompt::Current(const QWidget* owner) {
  return qobject_cast<CDlgTopPrompt*>(PromptSlot::Get(owner, kSlot));
}

void CDlgTopPrompt::CloseCurrent(QWidget* owner) {
  if (CDlgTopPrompt* bar = Current(owner)) bar->reject();
}

QString CDlgTopPrompt::BreakText(const QString& text, double limit,
                                 const std::function<double(const QString&)>& width) {
  if (width(text) <= limit) return text;
  const int length = static_cast<int>(text.size());
  // A break character at the very end would leave an empty second line: not a place to break.
  for (int i = length / 2 + 1; i < length - 1; ++i) {
    if (!IsBreak(text.at(i))) continue;
    const QString first = text.left(i + 1);
    const QString rest = text.mid(i + 1);
    if (width(first) >= width(rest)) return first + QLatin1Char('\n') + rest;
  }
  return text;
}

bool CDlgTopPrompt::ShadowOn(int owner_kind, int owner_width, int bar_width) {
  return owner_kind == kOwnerMain && (owner_width - bar_width) / 2 >= kLeftPanelWidth;
}

QColor CDlgTopPrompt::TextColor(int kind) {
  switch (kind) {
    case kError:
      return colors::kError;
    case kInformation:
      return colors::kDarkText;
    case kWarning:
      return QColor(255, 170, 0);
    default:
      return QColor(0, 0, 0);
  }
}

void CDlgTopPrompt::Open() {
  QWidget* owner = parentWidget();
  if (!owner) return;
  const double scale = devicePixelRatioF();
  const QFont font = DialogFont(14, 17);
  text_control_->setFont(font);
  text_control_->text_color = TextColor(kind_);

  icon_ = QPixmap();
  using IconSet = const int(*)[5];
  if (IconSet ids = IconIds(kind_)) {
    try {
      icon_ = CImageResource::ForScale(CImageResource::LoadScaled(*ids, scale), scale);
    } catch (const CNrdException& error) {
      LogToolkitError(error, "Message bar icon");
    }
  }
  const QSize icon_size = icon_.isNull() ? QSize(0, 0) : icon_.deviceIndependentSize().toSize();

  // The limit is two thirds of the owner's normal width (its current one for a child owner).
  const QRect normal = owner->isWindow() ? owner->normalGeometry() : QRect();
  const int owner_normal_width = normal.isEmpty() ? owner->width() : normal.width();
  const QFontMetricsF metrics(font);
  const auto width = [&metrics](const QString& line) { return metrics.horizontalAdvance(line); };
  const QString shown = BreakText(text_, owner_normal_width * 2.0 / 3.0, width);
  text_control_->setText(shown);

  const QStringList lines = shown.split(QLatin1Char('\n'));
  double widest = 0;
  for (const QString& line : lines) widest = std::max(widest, width(line));
  // Bar width = icon's left + half the icon + text's left + widest line: what is right of the
  // text mirrors the icon. Without an icon that would put the text under the close button, so
  // the text keeps clear of it.
  const double close_side = 9 * CaptionButtonClassFor(ScaleIndex(scale), kSkinForm).factor / scale;
  const int close_clearance = static_cast<int>(std::ceil(kCloseRight + close_side + kCloseGap));
  const int margins = kTextLeft + std::max(kIconLeft + icon_size.width() / 2, close_clearance);
  int text_width = static_cast<int>(std::ceil(widest));
  // A line that found no place to break and is wider than the owner would be cut off: the bar
  // takes the owner's width less a margin, and the text wraps in it instead.
  const int widest_allowed = owner->width() - 2 * kOwnerMargin - margins;
  if (text_width > widest_allowed && widest_allowed > 0) text_width = widest_allowed;
  const int text_height = QFontMetrics(font)
                              .boundingRect(QRect(0, 0, text_width, 4096), Qt::TextWordWrap, shown)
                              .height();
  const int bar_width = margins + text_width;
  const int bar_height = std::max(kTemplateHeight, text_height + 2 * kTextMarginY);

  resize(bar_width, bar_height);
  icon_rect_ = QRect(QPoint(kIconLeft, (bar_height - icon_size.height()) / 2), icon_size);
  text_control_->setGeometry(kTextLeft, 0, text_width, bar_height);
  const int owner_width = owner->width();
  move((owner_width - bar_width) / 2, qRound(kTopOffset / scale));
  shadow_ = ShadowOn(owner_kind_, owner_width, bar_width);

  InitSkin();
  show();
  raise();
  AnnounceAlert(this);
  if (kind_ == kInformation || kind_ == kPlain)
    UiTimers::Current().Set(this, kTimerAutoClose, kAutoCloseMs, [this] {
      UiTimers::Current().Kill(this, kTimerAutoClose);
      reject();
    });
}

void CDlgTopPrompt::done(int result) {
  if (closed_) return;
  closed_ = true;
  UiTimers::Current().Kill(this, kTimerAutoClose);
  if (parentWidget()) PromptSlot::Clear(parentWidget(), kSlot, this);
  CSkinDialog::done(result);
  deleteLater();
}

void CDlgTopPrompt::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();  // a bar is never accepted or cancelled from the keyboard
      return;
    default:
      CSkinDialog::keyPressEvent(event);
  }
}

void CDlgTopPrompt::PaintForeground(QPainter& painter) {
  const double px = 1.0 / devicePixelRatioF();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (shadow_) PaintShadow(painter, px);
  const double inset = shadow_ ? kShadowBand * px : 0;
  const QRectF outline(0.5 * px, 0.5 * px, width() - px - inset, height() - px - inset);
  painter.setPen(QPen(QColor::fromRgba(kOutlineColor), px));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(outline, kOutlineRadius * px, kOutlineRadius * px);
  if (!icon_.isNull()) painter.drawPixmap(icon_rect_, icon_);
  painter.restore();
}

// A 3-pixel band along the right and bottom edges fading from the outline colour to white, and a
// quarter ring at the corner that follows the outline's rounded corner.
void CDlgTopPrompt::PaintShadow(QPainter& painter, double px) {
  const double w = width();
  const double h = height();
  const double band = kShadowBand * px;
  const double radius = kOutlineRadius * px;
  const QColor start = QColor::fromRgba(kOutlineColor);
  painter.setPen(Qt::NoPen);

  const QRectF right(w - band, radius, band, h - 2 * radius);
  QLinearGradient right_fade(right.topLeft(), right.topRight());
  right_fade.setColorAt(0, start);
  right_fade.setColorAt(1, Qt::white);
  painter.fillRect(right, Qt::white);
  painter.fillRect(right, right_fade);

  const QRectF bottom(radius, h - band, w - 2 * radius, band);
  QLinearGradient bottom_fade(bottom.topLeft(), bottom.bottomLeft());
  bottom_fade.setColorAt(0, start);
  bottom_fade.setColorAt(1, Qt::white);
  painter.fillRect(bottom, Qt::white);
  painter.fillRect(bottom, bottom_fade);

  const QPointF centre(w - band - radius, h - band - radius);
  const double outer = radius + band;
  const QRectF corner(centre, QSizeF(outer, outer));
  QRadialGradient ring(centre, outer);
  ring.setColorAt(0, Qt::transparent);
  ring.setColorAt(radius / outer - 0.001, Qt::transparent);
  ring.setColorAt(radius / outer, start);
  ring.setColorAt(1, Qt::white);
  painter.fillRect(corner, Qt::white);
  painter.fillRect(corner, ring);
}

}  // namespace veltrano::ui
