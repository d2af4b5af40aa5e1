/*
 * A link button. The constructor seeds the colours from the palette and ties clicked to marking
 * the link visited and emitting linkFollowed with url. The font is resolved lazily by EnsureFont
 * on the first paint, LinkFont or FitToText. In paintEvent, hover, keyboard focus and the visited
 * state pick the font, colour and focus frame.
 */
#include "ui/controls/CHyperlink.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <cmath>

#include "ui/controls/ControlAccessibility.h"

namespace veltrano::ui {

CHyperlink::CHyperlink(QWidget* parent, int control_id)
    : QAbstractButton(parent), control_id_(control_id) {
  RegisterControlAccessibility();
  normal_color = palette().color(QPalette::Link);
  hover_color = palette().color(QPalette::Link);
  visited_color = palette().color(QPalette::LinkVisited);
  font_ = font();
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    visited = true;
    update();
    emit linkFollowed(url);
  });
}

CHyperlink::CHyperlink(const QString& caption, QWidget* parent, int control_id)
    : CHyperlink(parent, control_id) {
  setText(caption);
}

// Runs only once, so later changes to the parent's font or to use_parent_font are not picked up.
// Only the family, the pixel or point size, italic, and bold (any weight above Normal) are copied,
// not the whole font.
void CHyperlink::EnsureFont() {
  if (font_initialised_) return;
  font_initialised_ = true;
  if (use_parent_font && parentWidget()) {
    const QFont parent_font = parentWidget()->font();
    font_ = QFont(parent_font.family());
    if (parent_font.pixelSize() > 0)
      font_.setPixelSize(parent_font.pixelSize());
    else
      font_.setPointSizeF(parent_font.pointSizeF());
    font_.setItalic(parent_font.italic());
    font_.setBold(parent_font.weight() > QFont::Normal);
  } else {
    font_ = font();
  }
  underlined_ = font_;
  underlined_.setUnderline(true);
}

QFont CHyperlink::LinkFont() {
  EnsureFont();
  return always_underline ? underlined_ : font_;
}

QSize CHyperlink::sizeHint() const {
  // Being const, it cannot resolve the font, so before the first EnsureFont it measures with the
  // widget's own font. A multi-line link wraps at its width, or at 300 while it has none.
  const QFontMetrics metrics(font_initialised_ ? font_ : font());
  if (multi_line) {
    const int wrap = width() > 0 ? width() : 300;
    return metrics.boundingRect(QRect(0, 0, wrap, 10000), Qt::TextWordWrap, text()).size();
  }
  return metrics.size(Qt::TextSingleLine, text());
}

QSize CHyperlink::FitToText(bool vertical, bool horizontal) {
  EnsureFont();
  QSize fitted;
  if (multi_line) {
    fitted = sizeHint();
  } else {
    const QSizeF text_size = QFontMetricsF(font_).size(Qt::TextSingleLine, text());
    // The pad is 12 device pixels expressed in logical units; the 0.001 keeps an exact integer
    // from being rounded up by floating-point noise. Text 50 x 14 at ratio 2 gives a pad of 6 and
    // a fit of 56 x 20.
    const qreal pad = 12.0 / devicePixelRatioF();  // 12 device pixels
    fitted = QSize(static_cast<int>(std::ceil(text_size.width() + pad - 0.001)),
                   static_cast<int>(std::ceil(text_size.height() + pad - 0.001)));
  }
  const QRect before = geometry();
  QRect after(before.topLeft(), fitted);
  // Centring example: a 40-high rectangle and a 20-high fit move the top down by 10.
  if (vertical) after.moveTop(before.top() + (before.height() - fitted.height()) / 2);
  if (horizontal) after.moveLeft(before.left() + (before.width() - fitted.width()) / 2);
  setGeometry(after);
  return fitted;
}

void CHyperlink::paintEvent(QPaintEvent*) {
  EnsureFont();
  QPainter painter(this);
  if (keyboard_focus_ && hasFocus()) {
    // Reached by Tab: the keyboard's place stays visible on a link too.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
  // Hovering underlines even with always_underline off; the colour prefers hover, then visited,
  // then normal.
  painter.setFont(always_underline || hovering_ ? underlined_ : font_);
  painter.setPen(hovering_ ? hover_color : visited ? visited_color : normal_color);
  const int horizontal = alignment == kAlignRight    ? Qt::AlignRight
                         : alignment == kAlignCenter ? Qt::AlignHCenter
                                                     : Qt::AlignLeft;
  if (multi_line) {
    painter.drawText(rect(), horizontal | Qt::AlignTop | Qt::TextWordWrap, text());
    return;
  }
  // A single-line caption wider than the widget is cut off with an ellipsis.
  const QString shown =
      painter.fontMetrics().elidedText(text(), Qt::ElideRight, width(), Qt::TextSingleLine);
  painter.drawText(rect(), horizontal | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CHyperlink::keyPressEvent(QKeyEvent* event) {
  // Space acts as Enter; either follows the link.
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Auto-repeat presses are ignored, so holding the key follows the link only once.
      if (!event->isAutoRepeat()) click();
      event->accept();
      return;
    default:
      QAbstractButton::keyPressEvent(event);
  }
}

void CHyperlink::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    event->accept();  // the press already followed the link
    return;
  }
  QAbstractButton::keyReleaseEvent(event);
}

void CHyperlink::focusInEvent(QFocusEvent* event) {
  keyboard_focus_ =
      event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void CHyperlink::focusOutEvent(QFocusEvent* event) {
  keyboard_focus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void CHyperlink::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CHyperlink::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace veltrano::ui
