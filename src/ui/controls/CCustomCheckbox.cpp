#include "ui/controls/CCustomCheckbox.h"

#include <QFocusEvent>
#include <QPainter>

#include "ui/controls/ControlAccessibility.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CCustomCheckbox::CCustomCheckbox(QWidget* parent, int control_id)
    : QAbstractButton(parent), control_id_(control_id) {
  RegisterControlAccessibility();
  setCheckable(true);
  // Tab reaches it and Space toggles it (the button's own keys); a click keeps the focus where
  // it was, as the drawn box never showed a focus of its own to the mouse.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void CCustomCheckbox::focusInEvent(QFocusEvent* event) {
  keyboard_focus_ =
      event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void CCustomCheckbox::focusOutEvent(QFocusEvent* event) {
  keyboard_focus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void CCustomCheckbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal px = 1.0 / devicePixelRatioF();  // one device pixel
  const QRectF box(rect());
  painter.fillRect(box, Qt::white);
  // Reached by Tab, the frame turns to the accent colour, so the keyboard's place stays visible.
  const bool focus_look = keyboard_focus_ && hasFocus();
  QPen frame(focus_look ? colors::kAccent : colors::kFrame, focus_look ? 2 : 1);
  frame.setCosmetic(true);
  painter.setPen(frame);
  painter.drawRect(box.adjusted(px / 2, px / 2, -px / 2, -px / 2));
  if (!isChecked()) return;

  painter.setRenderHint(QPainter::Antialiasing);
  const qreal w = box.width();
  const qreal h = box.height();
  // QRectF's right and bottom are the far edges, as a window rectangle's are.
  const QPointF tick[] = {
      {box.left() + w / 4, 0.45 * box.bottom()},
      {0.4 * box.right(), box.bottom() - 2 * h / 5},
      {box.right() - 0.3 * w, box.top() + 0.3 * w},
  };
  QPen pen(colors::kPrimaryEnd, 2 * px, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.drawPolyline(tick, 3);
}

}  // namespace veltrano::ui
