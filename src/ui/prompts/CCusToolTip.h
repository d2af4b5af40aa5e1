// The hint bubble: a white bubble with a tail whose tip touches the middle of the top edge of
// the control it explains (why its input is refused). The owning page keeps at most one: none
// opens while one is shown, and the page closes it. Red plain text wrapped at 222 pixels.
#pragma once

#include <QPainterPath>
#include <QString>
#include <QWidget>
#include <functional>

namespace veltrano::ui {

class CCusToolTip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 589;

  // `anchor` is in `parent`'s coordinates; the bubble is a child of `parent`, laid out and
  // placed at once but shown by Open().
  CCusToolTip(const QString& text, QPoint anchor, QWidget* parent, QWidget* page);
  ~CCusToolTip() override;

  // Opens a bubble for `page` unless its bubble is shown (then null: the shown one stays).
  static CCusToolTip* Open(const QString& text, QPoint anchor, QWidget* parent, QWidget* page);
  // The page's bubble, null when none.
  static CCusToolTip* Current(const QWidget* page);
  // Closes the page's bubble and empties its slot.
  static void Close(QWidget* page);

  // Lines no wider than `limit`: each the longest beginning of the rest that fits and ends
  // before a character that is not an ASCII letter or digit (which starts the next line); a
  // rest without such a place stays one line. A space broken at is dropped.
  static QString WrapText(const QString& text, double limit,
                          const std::function<double(const QString&)>& width);

  QString WrappedText() const { return wrapped_; }
  // Where the tail's tip is, in the parent's coordinates (the anchor).
  QPoint TailTip() const { return pos() + tail_tip_; }
  QRectF TextRect() const { return text_rect_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* page_;
  QString wrapped_;
  QPoint tail_tip_;
  QRectF text_rect_;
  QPainterPath shape_;
};

}  // namespace veltrano::ui
