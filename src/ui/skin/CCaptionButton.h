// A caption button of the skinned windows (close, minimise, settings): only its picture for the
// normal, hover and pressed state, filling the button. The window builds them for its scale and
// reacts to commandTriggered.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QVector>

#include "ui/skin/ButtonFocus.h"

namespace veltrano::ui {

class CCaptionButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Drawing states: also the index into the icons.
  enum State { kNormal = 0, kHover = 1, kPressed = 2 };

  CCaptionButton(QWidget* parent, int command_id);

  int commandId() const { return command_id_; }

  // Numbered picture `id` appended as the next state's icon; CNrdException when it is missing.
  void AddIcon(int id);
  int IconCount() const { return icons_.size(); }

  State DrawingState() const;

 signals:
  void commandTriggered(int command_id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int command_id_;
  QVector<QPixmap> icons_;
  bool hovering_ = false;
  ButtonFocus focus_;
};

}  // namespace veltrano::ui
