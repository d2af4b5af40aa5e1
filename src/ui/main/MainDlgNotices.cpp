// The main window and the orchestrator's notices: the request after a connect that met status
// 502, the check when the window is activated, and showing the notice they find.
#include "auth/NoticeRequest.h"
#include "auth/OrchNotice.h"
#include "engine/SystemEvents.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "session/EngineMessages.h"
#include "ui/main/CMainDlg.h"
#include "ui/notices/CDlgOrchUpgradeNotice.h"
#include "ui/notices/NoticePresenter.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

void CMainDlg::InstallNoticeCheck() {
  // Activation comes on the GUI thread; the hook only starts the worker.
  std::weak_ptr<QtMessageSink> weak_sink = sink_;
  SetNoticeCheckHook([weak_sink] {
    if (auto sink = weak_sink.lock()) StartNoticeActivationCheck(sink, kWmConnectResult);
  });
}

void CMainDlg::RequestNotice(uint32_t message) {
  WriteLog("The orchestrator is being upgraded: asking for its notice", kLogInfo);
  if (!StartNoticeRequest(GetSettingString("AuthUrl"), GetSettingString("CustomerId"),
                          GetDeviceSerial(), sink_, message, kResultRunningNotice))
    sink_->Post(message, kNoticeNotFound, 0);
}

void CMainDlg::ShowRunningNotice(bool disconnect) {
  const OrchNotice notice = CurrentNotice();
  if (prompt_) {
    WriteLog(UiText(1238).toStdString(), kLogError);
    ShowMessageBarId(1238, CDlgTopPrompt::kError);
  } else if (notice.Ended()) {
    WriteLog(UiText(1631).toStdString(), kLogError);
    ShowMessageBarId(1631, CDlgTopPrompt::kError);
  } else {
    prompt_ = NoticePresenter::Open(this, layer_, notice, true);
  }
  if (disconnect && !session_ending_) StartDisconnect(true, true, 5, true);
}

void CMainDlg::ShowActivationNotice() {
  // Dropped while another dialog is open; the next check after the interval asks again.
  if (prompt_ || session_ending_) return;
  prompt_ = NoticePresenter::Open(this, layer_, CurrentNotice(), false);
}

void CMainDlg::ShowUploadNotice() {
  const OrchNotice notice = CurrentNotice();
  if (notice.Ended() || prompt_) {
    ShowMessageBarId(1631, CDlgTopPrompt::kError);
    return;
  }
  prompt_ = NoticePresenter::Open(this, layer_, notice, true);
}

}  // namespace veltrano::ui
