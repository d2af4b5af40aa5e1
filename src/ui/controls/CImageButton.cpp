/*
 * A colour-and-image button painted in one pass by PaintButton. The owner sets public fields or
 * calls an Apply…Look preset, and the paint reads them through DrawingState, which ranks a forced
 * pressed look, then disabled, pressed, hover and normal. Icons are kept per state as pixmaps
 * scaled to the device pixel ratio, and SetRect and SetSize drop them and set the drawing size.
 * Keys and the focus rectangle go through ButtonFocus, which sees key presses and releases, mouse
 * presses and focus changes. A click emits commandTriggered with the command id.
 */
#include "ui/controls/CImageButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/skin/CImageResource.h"

namespace veltrano::ui {

namespace {

// A colour counts only when it is valid and is not the kUnset marker; unset fills, borders and
// bottom lines are not drawn.
bool IsSet(const QColor& color) { return color.isValid() && color != colors::kUnset; }

QLinearGradient Horizontal(const QRectF& rect, const QColor& start, const QColor& end) {
  QLinearGradient gradient(rect.topLeft(), rect.topRight());
  gradient.setColorAt(0, start);
  gradient.setColorAt(1, end);
  return gradient;
}

}  // namespace

CImageButton::CImageButton(QWidget* parent, int command_id)
    : QAbstractButton(parent), command_id_(command_id) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] { emit commandTriggered(command_id_); });
}

CImageButton::CImageButton(const QString& caption, QWidget* parent, int command_id)
    : CImageButton(parent, command_id) {
  setText(caption);
}

void CImageButton::ResetIcons(const QSize& size) {
  icons_.clear();
  image_size = size;
}

void CImageButton::SetRect(const QRect& rect) {
  ResetIcons(rect.size());
  if (!keep_geometry) setGeometry(rect);
}

void CImageButton::SetSize(int width, int height) {
  ResetIcons(QSize(width, height));
  if (!keep_geometry) resize(width, height);
}

void CImageButton::AddIcon(int id) { AddIconImage(CImageResource::Load(id)); }

void CImageButton::replaceIcon(int id) {
  // Works on icon 0 only; with no icons the picture becomes the first one.
  QPixmap icon = CImageResource::ForScale(CImageResource::Load(id), devicePixelRatioF());
  if (icons_.isEmpty())
    icons_.push_back(icon);
  else
    icons_[0] = icon;
  update();
}

void CImageButton::AddIconImage(const QImage& image) {
  icons_.push_back(CImageResource::ForScale(image, devicePixelRatioF()));
  update();
}

CImageButton::State CImageButton::DrawingState() const {
  if (forced_pressed_look) return kPressed;
  if (!isEnabled()) return kDisabled;
  if (isDown()) return kPressed;
  if (hovering_) return kHover;
  return kNormal;
}

// The state number picks the icon, and with fewer icons the last one stands in: two icons and
// kDisabled (3) give icon 1. The result is -1 when images are off or none are loaded.
int CImageButton::IconIndexFor(State state) const {
  if (!draw_images || icons_.isEmpty()) return -1;
  const int index = static_cast<int>(state);
  return index >= icons_.size() ? icons_.size() - 1 : index;
}

void CImageButton::ApplyPrimaryLook(int corner) {
  rounded = true;
  gradient_fill = true;
  gradient_start = colors::kPrimaryStart;
  gradient_end = colors::kPrimaryEnd;
  border_color = colors::kAccent;
  normal_color = hover_color = pressed_color = Qt::white;
  disabled_color = colors::kDisabledLogin;
  custom_text_color = true;
  text_color = Qt::white;
  corner_diameter = corner;
  gradient_when_disabled = false;
  update();
}

// Starts from the primary look with the current corner, so only the colours change. Both gradient
// ends are then the disabled colour, so the disabled state shows a flat fill through the gradient
// path.
void CImageButton::ApplyDisabledPrimaryLook() {
  ApplyPrimaryLook(corner_diameter);
  gradient_start = gradient_end = colors::kDisabledPrimary;
  border_color = QColor(254, 254, 254);
  gradient_when_disabled = true;
  update();
}

void CImageButton::ApplySecondaryLook(const QColor& text, const QColor& border, int corner) {
  rounded = true;
  gradient_fill = false;
  normal_color = hover_color = pressed_color = disabled_color = Qt::white;
  border_color = border;
  custom_text_color = true;
  text_color = text;
  corner_diameter = corner;
  update();
}

void CImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintButton(painter);
}

void CImageButton::PaintButton(QPainter& painter) {
  const QRect item = rect();
  if (item.isEmpty()) return;
  painter.setRenderHint(QPainter::Antialiasing);
  const State state = DrawingState();
  const QColor state_colors[] = {normal_color, hover_color, pressed_color, disabled_color};
  // Indexed by State, so the array order must match the enum: normal, hover, pressed, disabled.
  const QColor fill = state_colors[state];

  // A rounded outline sits on the half pixel so its 1-pixel pen stays sharp.
  const QRectF shape = QRectF(item).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = corner_diameter / 2.0;
  bool drew_gradient_path = false;
  if (IsSet(fill)) {
    // A gradient replaces the state colour in enabled states when gradient_fill is on, and in the
    // disabled state only when gradient_when_disabled is on. The state colour must still be set
    // for either one to be drawn.
    const bool gradient =
        (gradient_fill && state != kDisabled) || (state == kDisabled && gradient_when_disabled);
    painter.setPen(Qt::NoPen);
    if (rounded) {
      QPainterPath path;
      path.addRoundedRect(shape, radius, radius);
      if (gradient) {
        painter.fillPath(path, Horizontal(shape, gradient_start, gradient_end));
        drew_gradient_path = true;
      } else {
        painter.fillPath(path, fill);
      }
    } else if (gradient) {
      painter.fillRect(item, Horizontal(item, gradient_start, gradient_end));
    } else {
      QRect area = item;
      // In bottom-line mode the fill stops above the line, which is painted last.
      if (bottom_line_mode) area.setBottom(item.bottom() - bottom_line_height);
      painter.fillRect(area, fill);
    }
  }

  const int icon = IconIndexFor(state);
  if (icon >= 0) {
    // An empty image_size draws the pixmap at its own device-independent size.
    const QSize size =
        image_size.isEmpty() ? icons_[icon].deviceIndependentSize().toSize() : image_size;
    painter.drawPixmap(QRect(image_position, size), icons_[icon]);
  }
  if (badge_shown) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(badge_color);
    // The badge sits badge_margin inside the top-right corner; right() + 1 is the far edge.
    painter.drawEllipse(QRectF(item.right() + 1 - badge_diameter - badge_margin,
                               item.top() + badge_margin, badge_diameter, badge_diameter));
    painter.setBrush(Qt::NoBrush);
  }

  const QString caption = hovering_ && !hover_text.isEmpty() ? hover_text : text();
  if (!caption.isEmpty()) {
    QRect text_rect = item;
    // A pressed caption shifts by 2,2 on top of text_offset.
    if (isDown()) text_rect.translate(2, 2);
    text_rect.translate(text_offset);
    QColor color = custom_text_color ? text_color
                   : !isEnabled()    ? palette().color(QPalette::Disabled, QPalette::ButtonText)
                                     : palette().color(QPalette::ButtonText);
    // Alpha is forced to 255, so even a translucent colour draws opaque text.
    color.setAlpha(255);
    painter.setPen(color);
    painter.setFont(font());
    int flags = multi_line ? Qt::TextWordWrap : (Qt::AlignVCenter | Qt::TextSingleLine);
    flags |= center_text ? Qt::AlignHCenter : right_align_text ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(text_rect, flags, caption);
  }

  focus_.PaintFocusRect(this, painter, item);

  // No outline is drawn over a rounded gradient fill, nor in bottom-line mode.
  if (IsSet(border_color) && !bottom_line_mode && !drew_gradient_path) {
    painter.setPen(QPen(border_color, 1));
    painter.setBrush(Qt::NoBrush);
    if (rounded)
      painter.drawRoundedRect(shape, radius, radius);
    else
      painter.drawRect(shape);
  }

  if (bottom_line_mode) {
    if (bottom_line_gradient) {
      // The band covers the last bottom_line_height rows: a height of 30 and a line of 2 give rows
      // 28 and 29.
      const QRect band(item.left(), item.bottom() + 1 - bottom_line_height, item.width(),
                       bottom_line_height);
      painter.fillRect(band, Horizontal(band, bottom_gradient_start, bottom_gradient_end));
    } else if (IsSet(bottom_line_color)) {
      painter.fillRect(QRect(item.left(), item.bottom() + 1 - bottom_line_height, item.width(),
                             bottom_line_height),
                       bottom_line_color);
    }
  }
}

void CImageButton::keyPressEvent(QKeyEvent* event) {
  // When ButtonFocus reports the key as handled, the base class does not see it.
  if (!focus_.KeyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void CImageButton::keyReleaseEvent(QKeyEvent* event) {
  if (!ButtonFocus::KeyRelease(event)) QAbstractButton::keyReleaseEvent(event);
}

void CImageButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  // The cursor is set on each entry, so a change to hand_cursor takes effect on the next hover.
  if (hand_cursor)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  update();
  QAbstractButton::enterEvent(event);
}

void CImageButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CImageButton::mousePressEvent(QMouseEvent* event) {
  focus_.MousePressed();
  QAbstractButton::mousePressEvent(event);
}

void CImageButton::focusInEvent(QFocusEvent* event) {
  focus_.FocusIn(event);
  update();
  QAbstractButton::focusInEvent(event);
}

void CImageButton::focusOutEvent(QFocusEvent* event) {
  focus_.FocusOut();
  update();
  QAbstractButton::focusOutEvent(event);
}

}  // namespace veltrano::ui
