#include "ui/controls/CQrCodeView.h"

#include <QPainter>
#include <cmath>
#include <stdexcept>

#include "foundation/Logging.h"

namespace veltrano::ui {

CQrCodeView::CQrCodeView(QWidget* parent, int control_id) : QWidget(parent) {
  setObjectName(QString::number(control_id));
}

bool CQrCodeView::SetText(const std::string& text) {
  code_.reset();
  try {
    code_ = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  } catch (const std::exception& error) {
    // qrcodegen throws when the text is longer than version 40 holds.
    WriteLogF(kLogError, "Can not make the QR code: %s", {error.what()});
  }
  update();
  return code_.has_value();
}

void CQrCodeView::Clear() {
  code_.reset();
  update();
}

int CQrCodeView::SymbolSize() const { return code_ ? code_->getSize() : 0; }

bool CQrCodeView::Module(int x, int y) const { return code_ && code_->getModule(x, y); }

int CQrCodeView::ModulePixels() const {
  if (!code_) return 0;
  const int device_width = static_cast<int>(std::floor(width() * devicePixelRatioF() + 1e-6));
  return device_width / code_->getSize();
}

QRect CQrCodeView::CodeRectDevice() const {
  const int unit = ModulePixels();
  if (unit <= 0) return {};
  const int side = code_->getSize() * unit;
  const double scale = devicePixelRatioF();
  const int device_width = static_cast<int>(std::floor(width() * scale + 1e-6));
  const int device_height = static_cast<int>(std::floor(height() * scale + 1e-6));
  return QRect((device_width - side) / 2, device_height - side, side, side);
}

QImage CQrCodeView::RenderCode(const qrcodegen::QrCode& code, int unit) {
  const int size = code.getSize();
  QImage image(size * unit, size * unit, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (code.getModule(x, y)) painter.fillRect(x * unit, y * unit, unit, unit, Qt::black);
  return image;
}

void CQrCodeView::paintEvent(QPaintEvent*) {
  const QRect target = CodeRectDevice();
  if (target.isEmpty()) return;
  QImage image = RenderCode(*code_, ModulePixels());
  // Drawn 1:1 onto device pixels: the image carries the window's ratio.
  const double scale = devicePixelRatioF();
  image.setDevicePixelRatio(scale);
  QPainter painter(this);
  painter.drawImage(QPointF(target.x() / scale, target.y() / scale), image);
}

}  // namespace veltrano::ui
