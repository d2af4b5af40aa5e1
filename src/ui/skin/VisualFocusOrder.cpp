/*
 * Builds a window's Tab order from geometry. Collect walks the widget tree depth-first and sorts
 * each container's shown children with InVisualOrder, which compares them pairwise with
 * VisuallyBefore; it records the tab stops. MoveFocusInVisualOrder rebuilds the list on every call
 * and steps through it.
 */
#include "ui/skin/VisualFocusOrder.h"

#include <QScrollArea>
#include <QWidget>

namespace veltrano::ui {

namespace {

bool TabStop(const QWidget* widget) {
  // A widget with a focus proxy is not a stop of its own.
  return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

// Picks, again and again, a widget that nothing left comes before; a cycle of the pairwise rule
// (shapes that overlap oddly) falls back to the top-left one.
QList<QWidget*> InVisualOrder(QList<QWidget*> widgets) {
  QList<QWidget*> ordered;
  while (!widgets.isEmpty()) {
    qsizetype pick = -1;
    for (qsizetype i = 0; i < widgets.size() && pick < 0; ++i) {
      bool first = true;
      for (qsizetype j = 0; j < widgets.size() && first; ++j)
        if (j != i && VisuallyBefore(widgets[j]->geometry(), widgets[i]->geometry())) first = false;
      if (first) pick = i;
    }
    // No candidate means every widget has another before it, so the one highest up, then leftmost,
    // is taken.
    if (pick < 0) {
      pick = 0;
      for (qsizetype i = 1; i < widgets.size(); ++i) {
        const QRect a = widgets[i]->geometry();
        const QRect b = widgets[pick]->geometry();
        if (a.top() < b.top() || (a.top() == b.top() && a.left() < b.left())) pick = i;
      }
    }
    ordered.push_back(widgets.takeAt(pick));
  }
  return ordered;
}

void Collect(QWidget* container, QWidget* window, QList<QWidget*>& out) {
  QList<QWidget*> shown;
  for (QObject* child : container->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isWindow() && widget->isVisibleTo(window)) shown.push_back(widget);
  }
  for (QWidget* widget : InVisualOrder(shown)) {
    if (TabStop(widget)) out.push_back(widget);
    // Recursing into every shown child, stop or not, places a container's controls right after the
    // container's own place.
    Collect(widget, window, out);
  }
}

}  // namespace

bool VisuallyBefore(const QRect& a, const QRect& b) {
  const bool rows_overlap = a.top() <= b.bottom() && b.top() <= a.bottom();
  const bool columns_apart = a.right() < b.left() || b.right() < a.left();
  // Side by side beats height: a column at (0,20) 100 x 400 comes before a button at (120,10) 80 x
  // 30, because their rows overlap and their columns are apart.
  if (rows_overlap && columns_apart) return a.left() < b.left();
  if (a.top() != b.top()) return a.top() < b.top();
  return a.left() < b.left();
}

QList<QWidget*> VisualFocusOrder(QWidget* window) {
  QList<QWidget*> order;
  Collect(window, window, order);
  return order;
}

bool MoveFocusInVisualOrder(QWidget* window, bool next) {
  const QList<QWidget*> order = VisualFocusOrder(window);
  if (order.isEmpty()) return false;
  qsizetype at = -1;
  // Walks up from the focused widget, so focus inside a control that is not itself a stop still
  // finds its place.
  for (QWidget* w = window->focusWidget(); w && w != window && at < 0; w = w->parentWidget())
    at = order.indexOf(w);
  const qsizetype count = order.size();
  // Adding count - 1 steps back without going negative: with 4 stops and the focus at 0, Shift+Tab
  // gives 3.
  const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
  QWidget* widget = order[target];
  widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  for (QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(widget);
  return true;
}

}  // namespace veltrano::ui
