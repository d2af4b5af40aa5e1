/*
 * Draws a progress bar. SetRange and SetPos store their values and schedule a repaint, and
 * paintEvent draws the track and the gradient bar onto an off-screen image at the device pixel
 * ratio, then copies it to the widget. ApplyDownloadLook sets the colours and the corner radius.
 */
#include "ui/controls/CGradientProgressCtrl.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/controls/ControlAccessibility.h"

namespace veltrano::ui {

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QWidget(parent) {
  RegisterControlAccessibility();
}

void CGradientProgressCtrl::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  update();
}

void CGradientProgressCtrl::SetPos(int position) {
  position_ = position;
  update();
}

void CGradientProgressCtrl::ApplyDownloadLook() {
  track_color = QColor(0xB6, 0xB6, 0xB6);
  gradient_start = QColor(0xFF, 0xCF, 0x35);
  gradient_end = QColor(0xFF, 0x9A, 0x07);
  radius = 5;
  update();
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
  if (lower_ >= upper_ || position_ > upper_) return;
  // Drawn on a surface and copied in one go: the bar moves often while downloading.
  const qreal scale = devicePixelRatioF();
  QImage surface(size() * scale, QImage::Format_ARGB32_Premultiplied);
  surface.setDevicePixelRatio(scale);
  surface.fill(Qt::transparent);
  {
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing);
    // radius is given in device pixels, so it is divided by the scale to get logical units: radius
    // 5 at scale 2 gives 2.5.
    const qreal r = radius / scale;
    const QRectF track(QPointF(0, 0), QSizeF(size()));
    QPainterPath track_path;
    track_path.addRoundedRect(track, r, r);
    painter.fillPath(track_path, track_color);
    // A position below the lower bound shows the empty track.
    const double span = static_cast<double>(upper_) - lower_;
    // The share of the range reached, as a fraction of the width: range 0..200, position 50 and
    // width 400 give 0.25 and a 100-wide bar. The early return keeps the fraction at most 1.
    const qreal fraction = std::max(0.0, (static_cast<double>(position_) - lower_) / span);
    const QRectF bar(QPointF(0, 0), QSizeF(fraction * width(), height()));
    // A zero-width bar is skipped, so a position at the lower bound shows only the track.
    if (bar.width() > 0) {
      QLinearGradient gradient(bar.topLeft(), bar.topRight());
      gradient.setColorAt(0, gradient_start);
      gradient.setColorAt(1, gradient_end);
      QPainterPath bar_path;
      bar_path.addRoundedRect(bar, r, r);
      painter.fillPath(bar_path, gradient);
    }
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), surface);
}

}  // namespace veltrano::ui
