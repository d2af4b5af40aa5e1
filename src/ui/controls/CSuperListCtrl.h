// The log list of the main window: every line on a light background with a timeline at its
// left, a dot on the first line of an entry and the text in the entry's colour. Each line's
// LineStatus (0-7) picks the look:
//   0-3  dot and text: 0 frame grey dot / dark text, 1 green, 2 red, 3 amber
//   4-7  no dot; text dark, green, red, amber
// Statuses outside 0-7 draw as 0.
#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>

namespace veltrano::ui {

class CSuperListCtrl : public QListWidget {
  Q_OBJECT

 public:
  // Where a line keeps its status.
  static constexpr int kStatusRole = Qt::UserRole + 1;

  explicit CSuperListCtrl(QWidget* parent = nullptr);

  // Inserts `text` at `index` (appended past the end) with `status`; returns the row, or -1
  // when nothing was inserted.
  int AddLine(int index, const QString& text, int status);
  int LineStatus(int row) const;
};

// Draws one line of a CSuperListCtrl (lengths in independent pixels).
class CSuperListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kTimelineX = 5;
  static constexpr int kDotRadius = 3;
  static constexpr int kTextX = 20;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace veltrano::ui
