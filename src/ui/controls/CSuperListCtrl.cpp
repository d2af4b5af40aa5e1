/*
 * Shows a list of text lines, each with a status that picks the colour of its text and of a dot on
 * a vertical timeline at the left. AddLine inserts a QListWidgetItem and stores the status under
 * kStatusRole. CSuperListDelegate reads that role back for each row, maps it through LookFor and
 * paints the timeline, dot and elided text. It also gives every row a height fixed by the font.
 */
#include "ui/controls/CSuperListCtrl.h"

#include <QPainter>
#include <cmath>

#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

struct StatusLook {
  QColor dot;  // invalid: no dot
  QColor text;
};

// Statuses 1-3 get a dot and text of the same colour; 4-7 get no dot and only a text colour. Any
// other value, 0 and negatives included, gets a frame-coloured dot with dark text.
StatusLook LookFor(int status) {
  switch (status) {
    case 1:
      return {colors::kSuccess, colors::kSuccess};
    case 2:
      return {colors::kError, colors::kError};
    case 3:
      return {colors::kWarning, colors::kWarning};
    case 4:
      return {QColor(), colors::kDarkText};
    case 5:
      return {QColor(), colors::kSuccess};
    case 6:
      return {QColor(), colors::kError};
    case 7:
      return {QColor(), colors::kWarning};
    default:
      return {colors::kFrame, colors::kDarkText};
  }
}

}  // namespace

CSuperListCtrl::CSuperListCtrl(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new CSuperListDelegate(this));
  setFrameShape(QFrame::NoFrame);
  // Uniform sizes hold because the delegate gives every row the same height.
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Text is elided by the delegate, so horizontal scrolling is off.
  setTextElideMode(Qt::ElideRight);
  // Erasing fills the light background.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, colors::kLightBackground);
  setPalette(colours);
  viewport()->setAutoFillBackground(true);
}

int CSuperListCtrl::AddLine(int index, const QString& text, int status) {
  // A negative or past-the-end index appends: with 3 lines, index 7 or -1 gives row 3, while index
  // 0 puts the line first.
  const int row = index < 0 || index > count() ? count() : index;
  auto* item = new QListWidgetItem(text);
  insertItem(row, item);
  // If the item is not found at the row after inserting, no status is stored and -1 is returned.
  if (this->item(row) != item) return -1;  // not inserted: nothing else happens
  item->setData(kStatusRole, status);
  return row;
}

int CSuperListCtrl::LineStatus(int row) const {
  const QListWidgetItem* line = item(row);
  // A missing row reads as -1, the same as a line stored with status -1.
  return line ? line->data(kStatusRole).toInt() : -1;
}

void CSuperListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const QRectF cell = option.rect;
  const StatusLook look = LookFor(index.data(CSuperListCtrl::kStatusRole).toInt());
  painter->save();
  // Every row is filled with the light background; option.state is not consulted, so selection and
  // hover do not change the fill.
  painter->fillRect(cell, colors::kLightBackground);

  // The timeline: one device pixel wide whatever the scale, on the device pixel column the
  // 5 independent pixels fall into, with the dot centred on it.
  const qreal scale = painter->device()->devicePixelRatioF();
  const qreal px = 1.0 / scale;
  // Example: at scale 1.5 a left edge of 0 plus an offset of 5 is 7.5 device pixels; floored to
  // column 7, that is x = 4.667, and the line is px = 0.667 wide, exactly one device column.
  const qreal line_x = std::floor((cell.left() + kTimelineX) * scale) / scale;
  painter->fillRect(QRectF(line_x, cell.top(), px, cell.height()), colors::kFrame);
  if (look.dot.isValid()) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(look.dot);
    painter->setBrush(look.dot);
    // The dot is centred on the middle of the line's device column and on the row's vertical
    // centre.
    painter->drawEllipse(QPointF(line_x + px / 2, cell.center().y()), kDotRadius, kDotRadius);
  }

  QRectF text_area = cell;
  text_area.setLeft(cell.left() + kTextX);
  painter->setFont(option.font);
  painter->setPen(look.text);
  const QString text = option.fontMetrics.elidedText(
      index.data(Qt::DisplayRole).toString(), Qt::ElideRight, static_cast<int>(text_area.width()));
  painter->drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter->restore();
}

QSize CSuperListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The width comes from the base delegate; the height is always the font height plus 8.
  size.setHeight(option.fontMetrics.height() + 8);
  return size;
}

}  // namespace veltrano::ui
