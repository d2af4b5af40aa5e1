// The drawn check box: a white square with a light frame and, when checked, a teal tick. Its
// label is a separate text beside it. Each click toggles it (QAbstractButton's checked state).
#pragma once

#include <QAbstractButton>

namespace veltrano::ui {

class CCustomCheckbox : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CCustomCheckbox(QWidget* parent = nullptr, int control_id = 0);

  int controlId() const { return control_id_; }
  QSize sizeHint() const override { return {14, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int control_id_ = 0;
  bool keyboard_focus_ = false;  // reached by Tab: the frame shows it
};

}  // namespace veltrano::ui
