#include "ui/skin/ButtonFocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace veltrano::ui {

void ButtonFocus::FocusIn(const QFocusEvent* event) {
  focused_ = true;
  by_tab_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  if (event->reason() == Qt::MouseFocusReason)
    by_mouse_ = true;
  else if (by_tab_)
    by_mouse_ = false;
}

void ButtonFocus::FocusOut() {
  focused_ = false;
  by_mouse_ = QApplication::focusWidget() == nullptr;
}

bool ButtonFocus::KeyPress(QAbstractButton* button, QKeyEvent* event) const {
  if (event->key() == Qt::Key_Space) {
    event->accept();  // Space never clicks
    return true;
  }
  // Enter presses the button the user moved to with Tab, as a focused push button of a dialog
  // is its default one; otherwise Enter stays the window's business (its page's main action).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && by_tab_ &&
      button->hasFocus() && button->isEnabled()) {
    event->accept();
    if (!event->isAutoRepeat()) button->click();
    return true;
  }
  return false;
}

bool ButtonFocus::KeyRelease(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) return false;
  event->accept();
  return true;
}

void ButtonFocus::PaintFocusRect(const QAbstractButton* button, QPainter& painter,
                                 const QRect& rect) const {
  if (!(button->focusPolicy() & Qt::TabFocus) || !focused_ || by_mouse_) return;
  QStyleOptionFocusRect option;
  option.initFrom(button);
  option.rect = rect.adjusted(2, 2, -2, -2);
  button->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, button);
}

}  // namespace veltrano::ui
