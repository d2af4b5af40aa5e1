/*
 * Shows a QR symbol drawn on whole device pixels. SetText keeps an account label taken from
 * otpauth texts and encodes the text with EncodeQrSymbol, logging when the result is an empty
 * symbol; Clear resets both. ModulePixels and CodeRectDevice derive the module size and placement
 * from the current width, height and devicePixelRatioF. paintEvent renders the symbol with
 * RenderCode at that size and draws it unscaled.
 */
#include "ui/controls/CQrCodeView.h"

#include <QPainter>
#include <QUrl>
#include <QUrlQuery>
#include <cmath>

#include "foundation/Logging.h"
#include "ui/controls/ControlAccessibility.h"

namespace veltrano::ui {

namespace {

int DevicePixels(int length, double scale) {
  // The small epsilon stops products that land just under a whole number from losing a pixel: 100
  // x 1.15 evaluates to 114.999..., which floors to 114 without it and 115 with it.
  return static_cast<int>(std::floor(length * scale + 1e-6));
}

}  // namespace

CQrCodeView::CQrCodeView(QWidget* parent, int control_id) : QWidget(parent) {
  RegisterControlAccessibility();
  // The control ID is kept only as the widget's object name.
  setObjectName(QString::number(control_id));
}

QString CQrCodeView::BindingLabel(const std::string& text) {
  const QUrl url(QString::fromStdString(text));
  if (url.scheme() != QLatin1String("otpauth")) return {};
  const QString account = url.path(QUrl::FullyDecoded).mid(1);
  const QString issuer =
      QUrlQuery(url).queryItemValue(QStringLiteral("issuer"), QUrl::FullyDecoded);
  return issuer.isEmpty() ? account : QStringLiteral("%1 (%2)").arg(account, issuer);
}

bool CQrCodeView::SetText(const std::string& text) {
  // The label is set even when encoding fails.
  label_ = BindingLabel(text);
  symbol_ = EncodeQrSymbol(text);
  if (symbol_.size == 0) WriteLog("Can not make the QR code of the binding text", kLogError);
  update();
  return symbol_.size > 0;
}

void CQrCodeView::Clear() {
  label_.clear();
  symbol_ = QrSymbol();
  update();
}

int CQrCodeView::ModulePixels() const {
  if (symbol_.size == 0) return 0;
  // Example: width 200 at scale 1.5 is 300 device pixels, so a 29-module symbol gets 10 pixels per
  // module; a width under the symbol size gives 0.
  return DevicePixels(width(), devicePixelRatioF()) / symbol_.size;
}

QRect CQrCodeView::CodeRectDevice() const {
  const int unit = ModulePixels();
  if (unit <= 0) return {};
  const int side = symbol_.size * unit;
  const double scale = devicePixelRatioF();
  // Continuing the example, the side is 290 and x = (300 - 290) / 2 = 5; y puts the square's
  // bottom on the control's bottom edge.
  return QRect((DevicePixels(width(), scale) - side) / 2, DevicePixels(height(), scale) - side,
               side, side);
}

QImage CQrCodeView::RenderCode(const QrSymbol& symbol, int unit) {
  QImage image(symbol.size * unit, symbol.size * unit, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < symbol.size; ++y)
    for (int x = 0; x < symbol.size; ++x)
      if (symbol.Dark(x, y)) painter.fillRect(x * unit, y * unit, unit, unit, Qt::black);
  return image;
}

void CQrCodeView::paintEvent(QPaintEvent*) {
  const QRect target = CodeRectDevice();
  if (target.isEmpty()) return;
  QImage image = RenderCode(symbol_, ModulePixels());
  // Drawn 1:1 onto device pixels: the image carries the window's ratio.
  const double scale = devicePixelRatioF();
  image.setDevicePixelRatio(scale);
  QPainter painter(this);
  // The image's ratio makes its logical size side / scale, so its pixels map 1:1 to device pixels;
  // the device origin is converted back to independent coordinates.
  painter.drawImage(QPointF(target.x() / scale, target.y() / scale), image);
}

}  // namespace veltrano::ui
