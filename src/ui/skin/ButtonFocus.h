// What the program's drawn buttons share about the keyboard: Space never clicks; Enter clicks a
// button the user moved to with Tab and is the dialog's business otherwise; the focus rectangle
// shows only while the focus did not come with the mouse.
#pragma once

class QAbstractButton;
class QFocusEvent;
class QKeyEvent;
class QPainter;
class QRect;

namespace veltrano::ui {

class ButtonFocus {
 public:
  void FocusIn(const QFocusEvent* event);
  void FocusOut();
  void MousePressed() { by_mouse_ = true; }

  // True when the key was handled here (the button's event handler then returns).
  bool KeyPress(QAbstractButton* button, QKeyEvent* event) const;
  static bool KeyRelease(QKeyEvent* event);

  // The focus rectangle inside `rect`, for a button the user reaches with Tab.
  void PaintFocusRect(const QAbstractButton* button, QPainter& painter, const QRect& rect) const;

 private:
  bool focused_ = false;
  bool by_mouse_ = false;
  bool by_tab_ = false;  // Enter clicks it
};

}  // namespace veltrano::ui
