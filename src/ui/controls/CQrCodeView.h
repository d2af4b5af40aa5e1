// A QR code drawn at the display's own pixels: each module is a square of u x u device pixels,
// u = floor(device width / symbol size), so the code stays sharp at every scale and is never
// wider than the control. No quiet zone is added (the page around it is white enough); the
// code is centred horizontally and sits on the control's bottom edge.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string>

#include "auth/OtpBinding.h"

namespace veltrano::ui {

class CQrCodeView : public QWidget {
  Q_OBJECT

 public:
  explicit CQrCodeView(QWidget* parent = nullptr, int control_id = 0);

  // Encodes `text` (medium error correction, boosted when it fits, versions 1-40, automatic
  // mask). False, and nothing drawn, when the text does not fit a QR code.
  bool SetText(const std::string& text);
  void Clear();
  bool HasCode() const { return symbol_.size > 0; }
  // What the code binds, for assistive technology: "account (issuer)" of an otpauth text, never
  // its key; empty for other texts.
  QString Label() const { return label_; }
  static QString BindingLabel(const std::string& text);
  const QrSymbol& Symbol() const { return symbol_; }

  // Side of one module in device pixels for this control's width (0: too narrow to draw).
  int ModulePixels() const;
  // The drawn square in device pixels relative to the control (empty without a code).
  QRect CodeRectDevice() const;

  // The code as a white image with black u x u squares, `unit` device pixels per module.
  static QImage RenderCode(const QrSymbol& symbol, int unit);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QrSymbol symbol_;
  QString label_;
};

}  // namespace veltrano::ui
