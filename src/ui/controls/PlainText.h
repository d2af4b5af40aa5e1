// Text from the orchestrator (organisation names, messages, versions, notices) is shown exactly
// as it is. Qt renders a label's or a tooltip's text as HTML when it merely looks like HTML, so
// a name could draw pictures, links or a window-sized tooltip: every label and tooltip with
// such text goes through these.
#pragma once

#include <QString>

class QLabel;

namespace veltrano::ui {

// The label shows its text literally (Qt::PlainText).
void ShowAsPlainText(QLabel* label);

// A tooltip whose text is shown literally: Qt has no plain-text tooltips, so the text is
// escaped into the rich text Qt always accepts. Empty stays empty (no tooltip).
QString PlainToolTip(const QString& text);

}  // namespace veltrano::ui
