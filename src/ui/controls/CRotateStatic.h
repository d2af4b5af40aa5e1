// The busy indicator: a picture turned by 15 degrees on every tick of timer 1 (180 ms, so a
// full turn takes 4.32 s). The picture sits at the left edge, vertically centred, and turns
// about the control's centre, so the control is made as wide as the picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace veltrano::ui {

class CRotateStatic : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTimerRotate = 1;
  static constexpr int kRotatePeriodMs = 180;
  static constexpr int kRotateStep = 15;

  explicit CRotateStatic(QWidget* parent = nullptr);

  // The picture, made for the control's current scale. SetPictureFile reads a named picture
  // from the res folder and raises CNrdException when it is missing.
  void SetPicture(const QImage& picture);
  void SetPictureFile(const QString& file_name);
  QSize PictureSize() const { return picture_size_; }

  // Timer 1 at 180 ms; Stop kills it and leaves the angle.
  void Start();
  void Stop();
  bool Spinning() const;
  int Angle() const { return angle_; }
  // Puts the picture at `degrees` (0-359), e.g. to show a frame without running the timer.
  void SetAngle(int degrees);

  // Filled behind the picture (transparent lets the parent show).
  QColor background = Qt::white;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Rotate();

  QPixmap picture_;
  QSize picture_size_{0, 0};
  int angle_ = 0;
};

}  // namespace veltrano::ui
