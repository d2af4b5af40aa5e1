// An image button that can show a busy picture turning over it (the login button while a
// sign-in runs). While animating, timer 1 of the button turns the picture by 15 degrees every
// 180 ms; otherwise it draws as a plain CImageButton.
#pragma once

#include <QImage>

#include "ui/controls/CImageButton.h"

namespace veltrano::ui {

class CImageButtonAnim : public CImageButton {
  Q_OBJECT

 public:
  static constexpr int kTimerRotate = 1;
  static constexpr int kRotatePeriodMs = 180;
  static constexpr int kRotateStep = 15;

  explicit CImageButtonAnim(QWidget* parent = nullptr, int command_id = 0);
  CImageButtonAnim(const QString& caption, QWidget* parent, int command_id);

  // The turning picture, made for the button's current scale. SetPictureFile reads a named
  // picture from the res folder and raises CNrdException when it is missing.
  void SetPicture(const QImage& picture);
  void SetPictureFile(const QString& file_name);
  // The picture's size in independent pixels (0 x 0 without one).
  QSize PictureSize() const { return picture_size_; }

  // Starts or stops the turning (timer 1); stopping leaves the angle where it was.
  void SetAnimating(bool animating);
  bool Animating() const { return animating_; }
  int Angle() const { return angle_; }
  // Puts the picture at `degrees` (0-359), e.g. to show a frame without running the timer.
  void SetAngle(int degrees);

  // While animating: also draw the caption, with its top left at the text offset.
  bool draw_text = false;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Rotate();

  QPixmap picture_;
  QSize picture_size_{0, 0};
  int angle_ = 0;
  bool animating_ = false;
};

}  // namespace veltrano::ui
