/*
 * Paints one of its state pictures over the whole button, chosen by DrawingState, and turns clicks
 * into commandTriggered carrying its command id. Key handling and the focus rectangle are
 * delegated to ButtonFocus, which the focus, mouse and key handlers keep informed. Hover is
 * tracked by the enter and leave handlers.
 */
#include "ui/skin/CCaptionButton.h"

#include <QPainter>
#include <algorithm>

#include "ui/skin/CImageResource.h"

namespace veltrano::ui {

CCaptionButton::CCaptionButton(QWidget* parent, int command_id)
    : QAbstractButton(parent), command_id_(command_id) {
  // Reached by Tab, pressed by Enter; a click leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  // Without WA_Hover the widget is not repainted as the pointer enters and leaves.
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] { emit commandTriggered(command_id_); });
}

void CCaptionButton::AddIcon(int id) {
  // The pixmap is tagged with the device pixel ratio so it draws at its logical size. Load throws
  // CNrdException, which propagates to the caller.
  icons_.push_back(CImageResource::ForScale(CImageResource::Load(id), devicePixelRatioF()));
  update();
}

CCaptionButton::State CCaptionButton::DrawingState() const {
  // A disabled button is drawn with the pressed picture.
  if (isDown() || !isEnabled()) return kPressed;
  return hovering_ ? kHover : kNormal;
}

void CCaptionButton::paintEvent(QPaintEvent*) {
  if (rect().isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!icons_.isEmpty())
    painter.drawPixmap(rect(), icons_[std::min<int>(DrawingState(), icons_.size() - 1)]);
  focus_.PaintFocusRect(this, painter, rect());
}

void CCaptionButton::keyPressEvent(QKeyEvent* event) {
  // Space, and Enter on a button reached with Tab, stop in ButtonFocus; any other key goes to
  // QAbstractButton.
  if (!focus_.KeyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void CCaptionButton::keyReleaseEvent(QKeyEvent* event) {
  if (!ButtonFocus::KeyRelease(event)) QAbstractButton::keyReleaseEvent(event);
}

void CCaptionButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  setCursor(Qt::PointingHandCursor);
  update();
  QAbstractButton::enterEvent(event);
}

void CCaptionButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CCaptionButton::mousePressEvent(QMouseEvent* event) {
  // Marks the focus as mouse-driven before the base handler runs, so no focus rectangle is painted
  // for a click.
  focus_.MousePressed();
  QAbstractButton::mousePressEvent(event);
}

void CCaptionButton::focusInEvent(QFocusEvent* event) {
  focus_.FocusIn(event);
  update();
  QAbstractButton::focusInEvent(event);
}

void CCaptionButton::focusOutEvent(QFocusEvent* event) {
  focus_.FocusOut();
  update();
  QAbstractButton::focusOutEvent(event);
}

}  // namespace veltrano::ui
