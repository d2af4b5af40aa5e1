// The retry panel: after a failed connect while the main window is minimised or hidden, it
// shows at the bottom right of the screen's work area with a "Retry" button. Retry animates a
// row of dots on the button and asks the main window to connect again; the main window stops the
// animation when that attempt has ended. The panel hides itself after 30 s.
//
// It is a window of its own, not a child of the main window, so it shows while that one is
// minimised; the main window owns it. Closing it (close button) emits finished(), which tells
// the main window to clear its slot. It cannot be dragged.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <cstdint>

#include "ui/skin/CSkinDialog.h"

class QScreen;

namespace veltrano::ui {

class CImageButton;
class CVCenterStatic;

class CDlgToolbar : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 1105;
  static constexpr int kRetryButtonId = 1422;
  static constexpr int kTimerHide = 10020;
  static constexpr int kHideAfterMs = 30000;
  static constexpr int kTimerDots = 10021;
  static constexpr int kDotsPeriodMs = 400;
  // WM_USER+16: the user asked to retry.
  static constexpr uint32_t kMsgRetry = 1040;

  explicit CDlgToolbar(QWidget* main_window = nullptr);

  // Shows the panel 10 pixels from the right and bottom edges of the work area of `screen` (the
  // main window's screen when null, else the primary one), in front, with Retry enabled, and
  // starts the 30-second hide timer.
  void ShowAtWorkArea(QScreen* screen = nullptr);
  // The attempt has ended: no more dots, the caption back to "Retry", the button enabled.
  void StopRetryAnimation();

  CImageButton* RetryButton() const { return retry_; }

 signals:
  // Messages to the main window: (kMsgRetry, 0, 0) when Retry is clicked.
  void messagePosted(uint32_t message, quint64 wparam, qint64 lparam);

 protected:
  void PaintForeground(QPainter& painter) override;

 private:
  void OnRetry();
  void OnDotsTick();

  QPointer<QWidget> main_window_;
  CImageButton* retry_ = nullptr;
  QPixmap logo_;
  QPixmap broken_;
  double pictures_scale_ = 0;
};

}  // namespace veltrano::ui
