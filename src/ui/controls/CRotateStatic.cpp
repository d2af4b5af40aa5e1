/*
 * Spins a picture as a busy indicator. SetPicture stores the scaled picture and its independent
 * size, which also serves as sizeHint. Start and Stop register or kill a UiTimers timer whose
 * callback, Rotate, steps angle_. paintEvent draws the picture turned by angle_ onto an off-screen
 * surface filled with background, then copies it to the widget.
 */
#include "ui/controls/CRotateStatic.h"

#include <QPainter>

#include "ui/controls/ControlAccessibility.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

CRotateStatic::CRotateStatic(QWidget* parent) : QWidget(parent) { RegisterControlAccessibility(); }

void CRotateStatic::SetPicture(const QImage& picture) {
  picture_ = CImageResource::ForScale(picture, devicePixelRatioF());
  picture_size_ = picture.isNull() ? QSize(0, 0) : picture_.deviceIndependentSize().toSize();
  // sizeHint follows the picture size, so layouts are told to ask again.
  updateGeometry();
  update();
}

void CRotateStatic::SetPictureFile(const QString& file_name) {
  SetPicture(CImageResource::LoadFile(file_name));
}

void CRotateStatic::Start() {
  UiTimers::Current().Set(this, kTimerRotate, kRotatePeriodMs, [this] { Rotate(); });
}

void CRotateStatic::Stop() { UiTimers::Current().Kill(this, kTimerRotate); }

bool CRotateStatic::Spinning() const {
  // There is no stored running flag; the answer comes from UiTimers for kTimerRotate on this
  // widget.
  return UiTimers::Current().IsActive(const_cast<CRotateStatic*>(this), kTimerRotate);
}

void CRotateStatic::SetAngle(int degrees) {
  // The double modulo brings any int into 0-359: 370 gives 10 and -15 gives 345.
  angle_ = ((degrees % 360) + 360) % 360;
  update();
}

void CRotateStatic::Rotate() {
  angle_ = (angle_ + kRotateStep) % 360;
  update();
}

QSize CRotateStatic::sizeHint() const {
  // Without a picture the hint is 24 x 24.
  return picture_size_.isEmpty() ? QSize(24, 24) : picture_size_;
}

void CRotateStatic::paintEvent(QPaintEvent*) {
  // One surface per frame, copied in one go: no flicker at 180 ms.
  const qreal scale = devicePixelRatioF();
  QImage surface(size() * scale, QImage::Format_ARGB32_Premultiplied);
  surface.setDevicePixelRatio(scale);
  surface.fill(background);
  if (!picture_size_.isEmpty()) {
    QPainter painter(&surface);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    painter.rotate(angle_);
    painter.translate(-centre);
    // The picture's left edge is at x 0 while it turns about the control's centre, so only a
    // control as wide as the picture turns it in place; in a wider control it swings around the
    // centre.
    const QRectF target(QPointF(0, (height() - picture_size_.height()) / 2.0),
                        QSizeF(picture_size_));
    painter.drawPixmap(target, picture_, QRectF(picture_.rect()));
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), surface);
}

}  // namespace veltrano::ui
