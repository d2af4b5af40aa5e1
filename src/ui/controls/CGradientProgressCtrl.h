// The download progress bar: a rounded track and over it a rounded bar filled with a horizontal
// gradient. An empty range (lower >= upper) or a position above the upper bound draws nothing,
// so the range and position are kept as given, not clamped.
#pragma once

#include <QColor>
#include <QWidget>

namespace veltrano::ui {

class CGradientProgressCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CGradientProgressCtrl(QWidget* parent = nullptr);

  void SetRange(int lower, int upper);
  void SetPos(int position);
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  int Pos() const { return position_; }

  QColor track_color{0, 0, 0};
  int radius = 5;  // device pixels
  QColor gradient_start{0, 0, 0};
  QColor gradient_end{0, 0, 0};

  // The download window's colours: grey track, yellow to orange bar.
  void ApplyDownloadLook();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lower_ = 0;
  int upper_ = 100;
  int position_ = 0;
};

}  // namespace veltrano::ui
