/*
 * Draws word-wrapped plain text vertically centred on a transparent widget. TextRect measures the
 * wrapped text with the same flags paintEvent draws with. It then moves the whole client rectangle
 * down by half the height left over.
 */
#include "ui/controls/CVCenterStatic.h"

#include <QPainter>

#include "ui/controls/ControlAccessibility.h"

namespace veltrano::ui {

CVCenterStatic::CVCenterStatic(QWidget* parent) : QWidget(parent) {
  RegisterControlAccessibility();
  setAttribute(Qt::WA_TranslucentBackground);
}

CVCenterStatic::CVCenterStatic(const QString& text, QWidget* parent) : CVCenterStatic(parent) {
  text_ = text;
}

void CVCenterStatic::setText(const QString& text) {
  // An unchanged text skips the repaint.
  if (text == text_) return;
  text_ = text;
  update();
}

int CVCenterStatic::Flags() const {
  // No mnemonic or tab expansion: what the text says is what shows.
  return Qt::TextWordWrap | (horizontal_alignment & Qt::AlignHorizontal_Mask);
}

QRect CVCenterStatic::TextRect() const {
  const QRect client = rect();
  const QRect needed = fontMetrics().boundingRect(client, Flags(), text_);
  QRect text_rect = client;
  // Example: a 40 px high control whose text wraps to 16 px moves the rectangle down by (40 - 16)
  // / 2 = 12 px.
  text_rect.translate(0, (client.height() - needed.height()) / 2);
  return text_rect;
}

void CVCenterStatic::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(text_color);
  painter.drawText(TextRect(), Flags(), text_);
}

}  // namespace veltrano::ui
