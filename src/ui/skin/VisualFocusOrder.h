// Tab and Shift+Tab in the program's windows follow what the user sees, not the order in which
// the controls were made: rows from top to bottom, left to right within a row, and a column
// beside others (the main window's navigation) before what lies to its right. Containers (pages,
// sub-pages) are ordered as a whole among their siblings, then their own controls inside.
#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace veltrano::ui {

// True when a control at `a` comes before one at `b` (rectangles in their parent's coordinates).
bool VisuallyBefore(const QRect& a, const QRect& b);

// The controls of `window` that Tab stops at (shown, enabled, taking the focus by Tab), in the
// order the user sees them.
QList<QWidget*> VisualFocusOrder(QWidget* window);

// Moves the focus of `window` to the next (or previous) control of that order, wrapping around,
// and scrolls it into view inside a scroll area. False when the window has no such control.
bool MoveFocusInVisualOrder(QWidget* window, bool next);

}  // namespace veltrano::ui
