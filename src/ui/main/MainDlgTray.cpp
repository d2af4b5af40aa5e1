// The main window's tray state of a connection, with the one retry when the shell was busy.
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

void CMainDlg::UpdateTrayConnected() {
  UiTimers::Current().Kill(this, kTimerTrayRetry);
  if (tray_->Update(1, 1)) return;
  UiTimers::Current().Set(this, kTimerTrayRetry, kTrayRetryMs, [this] {
    UiTimers::Current().Kill(this, kTimerTrayRetry);
    // Once, and only while the tunnel is still up: a later state has its own update.
    if (Step() == ConnectionStep::Connected && !reconnecting_) tray_->Update(1, 1);
  });
}

}  // namespace veltrano::ui
