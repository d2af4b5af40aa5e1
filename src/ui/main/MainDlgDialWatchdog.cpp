// The main window's dial watchdog (timer 1003): a dial that has not ended after 120 s is given
// up and the attempt fails with 24572, whatever the dialer does later.
#include "engine/DialerTunnel.h"
#include "foundation/Logging.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"
#include "ui/main/CMainDlg.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

void CMainDlg::InstallDialWatchdog() {
  // The dial runs on the connect worker: the hooks only post to the window.
  std::weak_ptr<QtMessageSink> weak_sink = sink_;
  SetDialWatchdog({[weak_sink] {
                     if (auto sink = weak_sink.lock()) sink->Post(kMsgDialWatchdog, 1, 0);
                   },
                   [weak_sink] {
                     if (auto sink = weak_sink.lock()) sink->Post(kMsgDialWatchdog, 0, 0);
                   }});
}

void CMainDlg::OnDialWatchdog(bool dialing) {
  UiTimers& timers = UiTimers::Current();
  timers.Kill(this, kTimerDialWatchdog);
  if (!dialing) return;
  SetDialCancelled(false);
  timers.Set(this, kTimerDialWatchdog, kDialWatchdogMs, [this] {
    UiTimers::Current().Kill(this, kTimerDialWatchdog);
    WriteLog("The dial did not end in time", kLogError);
    SetDialCancelled(true);
    sink_->Post(kWmConnectResult, kResultDialWatchdog, 0);
  });
}

}  // namespace veltrano::ui
