// A text link: underlined, in the normal, hover or visited colour, on a transparent background,
// in its parent's font. Space acts as Enter, and both follow the link like a click does.
// Following it emits linkFollowed(url) and marks it visited; opening the address is the owner's
// business.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace veltrano::ui {

class CHyperlink : public QAbstractButton {
  Q_OBJECT

 public:
  enum Alignment { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };

  explicit CHyperlink(QWidget* parent = nullptr, int control_id = 0);
  CHyperlink(const QString& caption, QWidget* parent, int control_id);

  int controlId() const { return control_id_; }

  // Resizes a single-line link to its caption plus 12 device pixels each way and returns the
  // new size. With `vertical` / `horizontal` it stays centred on its former rectangle that way;
  // with neither it keeps its top left. Multi-line links take their size hint.
  QSize FitToText(bool vertical, bool horizontal);

  // The font the link draws with (the parent's, unless use_parent_font is off).
  QFont LinkFont();

  QString url;
  bool use_parent_font = true;
  int alignment = kAlignLeft;
  bool multi_line = false;
  bool always_underline = true;
  bool visited = false;
  QColor normal_color;
  QColor hover_color;
  QColor visited_color;

  bool Hovering() const { return hovering_; }
  QSize sizeHint() const override;

 signals:
  void linkFollowed(const QString& url);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void EnsureFont();

  int control_id_ = 0;
  QFont font_;
  QFont underlined_;
  bool font_initialised_ = false;
  bool hovering_ = false;
  bool keyboard_focus_ = false;  // reached by Tab: a focus rectangle shows it
};

}  // namespace veltrano::ui
