/*
 * Adds a turning picture to CImageButton. SetPicture and SetPictureFile store a scaled pixmap and
 * its independent size. SetAnimating starts or stops a UiTimers timer whose callback, Rotate,
 * advances angle_; SetAngle sets the angle directly, and every change calls update(). paintEvent
 * draws the plain CImageButton unless it is animating with a non-empty picture. In that case it
 * paints the background, the optional caption and the rotated picture itself onto an off-screen
 * surface.
 */
#include "ui/controls/CImageButtonAnim.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/skin/CImageResource.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

CImageButtonAnim::CImageButtonAnim(QWidget* parent, int command_id)
    : CImageButton(parent, command_id) {}

CImageButtonAnim::CImageButtonAnim(const QString& caption, QWidget* parent, int command_id)
    : CImageButton(caption, parent, command_id) {}

void CImageButtonAnim::SetPicture(const QImage& picture) {
  // picture_size_ comes from the scaled pixmap's device-independent size, not the source image's
  // pixel size; a null picture gives 0 x 0, which makes paintEvent fall back to the base button.
  picture_ = CImageResource::ForScale(picture, devicePixelRatioF());
  picture_size_ = picture.isNull() ? QSize(0, 0) : picture_.deviceIndependentSize().toSize();
  update();
}

void CImageButtonAnim::SetPictureFile(const QString& file_name) {
  SetPicture(CImageResource::LoadFile(file_name));
}

void CImageButtonAnim::SetAnimating(bool animating) {
  animating_ = animating;
  // Starting registers Rotate with UiTimers under kTimerRotate at kRotatePeriodMs; stopping kills
  // that timer and leaves angle_ as it was.
  if (animating)
    UiTimers::Current().Set(this, kTimerRotate, kRotatePeriodMs, [this] { Rotate(); });
  else
    UiTimers::Current().Kill(this, kTimerRotate);
  update();
}

void CImageButtonAnim::SetAngle(int degrees) {
  // The double modulo maps any int, negatives included, into 0-359: -30 % 360 is -30, plus 360 is
  // 330, and % 360 stays 330; 725 gives 5.
  angle_ = ((degrees % 360) + 360) % 360;
  update();
}

void CImageButtonAnim::Rotate() {
  // Each tick keeps the angle in 0-359: 345 + 15 = 360 wraps to 0, so 24 ticks make one full turn.
  angle_ = (angle_ + kRotateStep) % 360;
  update();
}

void CImageButtonAnim::paintEvent(QPaintEvent* event) {
  if (!animating_ || picture_size_.isEmpty()) {
    CImageButton::paintEvent(event);
    return;
  }
  // Drawn on a surface first so the 180 ms repaints never show a half-drawn frame.
  const qreal scale = devicePixelRatioF();
  // The surface is sized in device pixels and carries the widget's ratio, so painting on it uses
  // independent coordinates; the transparent fill leaves pixels outside the drawn shapes empty.
  QImage surface(size() * scale, QImage::Format_ARGB32_Premultiplied);
  surface.setDevicePixelRatio(scale);
  surface.fill(Qt::transparent);
  {
    QPainter painter(&surface);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF client(QPointF(0, 0), QSizeF(size()));
    const qreal radius = corner_diameter / 2.0;
    if (gradient_fill) {
      QLinearGradient gradient(client.topLeft(), client.topRight());
      gradient.setColorAt(0, gradient_start);
      gradient.setColorAt(1, gradient_end);
      QPainterPath path;
      path.addRoundedRect(client, radius, radius);
      painter.fillPath(path, gradient);
    } else if (normal_color != colors::kUnset) {
      QColor fill = normal_color;
      fill.setAlpha(255);
      // Solid-fill branch: the arc is 2 x corner_diameter, capped by the client's width and
      // height. With corner_diameter 7 on 100 x 30 the arc is 14 and the corner radius 7. The
      // 1-pixel pen on a rect inset by 0.5 keeps the outline inside the client.
      const qreal arc = std::min<qreal>({2.0 * corner_diameter, client.width(), client.height()});
      painter.setPen(QPen(fill, 1));
      painter.setBrush(fill);
      painter.drawRoundedRect(client.adjusted(0.5, 0.5, -0.5, -0.5), arc / 2, arc / 2);
    }
    if (draw_text && !text().isEmpty()) {
      QColor color = text_color;
      color.setAlpha(255);
      painter.setPen(color);
      painter.setFont(font());
      painter.drawText(QRectF(text_offset, client.size()), Qt::AlignLeft | Qt::AlignTop, text());
    }
    // A position counts only when both coordinates are non-zero; an image_position with any zero
    // coordinate centres the picture instead.
    const bool at_position = image_position.x() != 0 && image_position.y() != 0;
    const QPointF top_left = at_position
                                 ? QPointF(image_position)
                                 : QPointF((client.width() - picture_size_.width()) / 2.0,
                                           (client.height() - picture_size_.height()) / 2.0);
    const QPointF centre =
        at_position ? top_left + QPointF(picture_size_.width() / 2.0, picture_size_.height() / 2.0)
                    : client.center();
    // Translating to the centre, rotating, then translating back turns the drawing about that
    // point, so the picture spins in place instead of about the surface's origin.
    painter.translate(centre);
    painter.rotate(angle_);
    painter.translate(-centre);
    painter.drawPixmap(QRectF(top_left, QSizeF(picture_size_)), picture_, QRectF(picture_.rect()));
  }
  // The surface painter has ended with its scope, and the finished frame goes to the widget in one
  // drawImage call.
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), surface);
}

}  // namespace veltrano::ui
