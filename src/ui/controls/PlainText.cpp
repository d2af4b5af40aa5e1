/*
 * Labels switch to Qt::PlainText; non-empty tooltips are escaped by Qt::convertFromPlainText with
 * normal white-space wrapping.
 */
#include "ui/controls/PlainText.h"

#include <QLabel>
#include <QTextDocument>

namespace veltrano::ui {

void ShowAsPlainText(QLabel* label) { label->setTextFormat(Qt::PlainText); }

QString PlainToolTip(const QString& text) {
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace veltrano::ui
