// A text control whose word-wrapped text sits in the vertical middle of the control. The text is
// always plain text (server messages land here), drawn transparently over the parent.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace veltrano::ui {

class CVCenterStatic : public QWidget {
  Q_OBJECT

 public:
  explicit CVCenterStatic(QWidget* parent = nullptr);
  CVCenterStatic(const QString& text, QWidget* parent);

  QString text() const { return text_; }
  void setText(const QString& text);

  // Where the wrapped text is drawn: moved down by half of the height it leaves free.
  QRect TextRect() const;

  // Set by the owner, then repaint.
  QColor text_color{0, 0, 0};
  Qt::Alignment horizontal_alignment = Qt::AlignLeft;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int Flags() const;

  QString text_;
};

}  // namespace veltrano::ui
