// The main window's handling of what the engine's workers report: traffic samples, tunnel
// events, finished disconnects, connect results with the automatic retry, and the end of the
// session.
#include <QApplication>
#include <thread>

#include "auth/ChangePassword.h"
#include "diagnostics/DiagnosisRequest.h"
#include "diagnostics/DiagnosisWorker.h"
#include "diagnostics/TlsCheck.h"
#include "engine/ConnectWorker.h"
#include "engine/EndSession.h"
#include "engine/Prerequisites.h"
#include "engine/SystemEvents.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"
#include "ui/main/CDlgSaveOtpCode.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/main/FailureTexts.h"
#include "ui/prompts/CDlgChangePassSure.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"
#include "upgrade/UpgradeCheck.h"

namespace veltrano::ui {

namespace {

// Aliases the retry panel's message id, so a retry click posted through the sink arrives in
// OnWorkerMessage like any worker message.
constexpr uint32_t kWmRetry = CDlgToolbar::kMsgRetry;

// The text the TLS check shows when TLS 1.2 is not what failed.
QString TlsCheckText(uint32_t code) {
  // Chosen only by the code: 12029 gives text 223, 12031 gives text 1434, and every other code
  // that reaches RunTlsCheck gets the general text 1578.
  switch (code) {
    case 12029:
      return UiText(223);
    case 12031:
      return UiText(1434);
    default:
      return UiText(1578);
  }
}

// Returns a factory rather than a dialog, so ScheduleAccountNotice builds the notice only when its
// delay timer fires; parent and type are captured by value.
std::function<QDialog*()> AccountNotice(QWidget* parent, int type) {
  return [parent, type] { return new CDlgPasswordResetOk(type, parent); };
}

}  // namespace

// Dispatches each message the sink delivers by its id. Every handled case returns 0 except the
// upgrade pair, whose handler's value is passed back; an unknown id is only logged at debug level.
int64_t CMainDlg::OnWorkerMessage(const Message& m) {
  switch (m.id) {
    case kWmLogLine:
      AddLogLine(m.text);
      return 0;
    case kWmConnectResult:
      OnConnectResult(static_cast<uint32_t>(m.wparam), m.lparam, m.text);
      return 0;
    case kWmTunnelEvent:
      // Traffic counters travel as a tunnel event with wparam kTunnelCounters; they are split off
      // here so OnTunnelEvent only sees state changes.
      if (m.wparam == kTunnelCounters) {
        OnTrafficSample(m.text);
        return 0;
      }
      OnTunnelEvent(m.wparam, m.lparam, m.text);
      return 0;
    case kWmDisconnectDone:
      OnDisconnectFinished(static_cast<int32_t>(m.wparam));
      return 0;
    case kWmSessionEnded:
      OnSessionEnded(static_cast<int32_t>(m.wparam));
      return 0;
    case kWmSettingsPassResult:
      OnSettingsPasswordResult(static_cast<uint32_t>(m.wparam), m.text);
      return 0;
    case kWmRetry:
      // Set before connecting, so the success path and EndFailedAttempt both bring the window to
      // the front and clear the flag once the retried attempt is decided.
      retry_requested_ = true;
      OnConnectClicked();
      return 0;
    case kWmConnectivityChanged: {
      // Route changes go through the helper service: off the GUI thread.
      std::thread(ConnectivityReaction).detach();
      return 0;
    }
    case kMsgDialWatchdog:
      // Any nonzero wparam is passed as true.
      OnDialWatchdog(m.wparam != 0);
      return 0;
    case kMsgUnlocked:
      // The restore work itself runs later, in OnUnlockRestoreTimer, after kUnlockRestoreMs.
      UiTimers::Current().Set(this, kTimerUnlockRestore, kUnlockRestoreMs,
                              [this] { OnUnlockRestoreTimer(); });
      return 0;
    case kWmUpgradeInfo:
    case kWmUpgradeFailed:
      return OnUpgradeCheckResult(m.id, m.wparam, m.lparam);
    case kWmDiagnosisResult:
      OnDiagnosisResult(m.wparam);
      return 0;
    case kWmHotspotState:
      // Only the two known states change hotspot_shared_; any other wparam leaves it as it was.
      // While it is true, the automatic mode switch in OnTunnelEvent does nothing.
      if (m.wparam == kHotspotActive) {
        hotspot_shared_ = true;
        ShowMessageBar(Formatted(1262, {"ZORVIK"}), CDlgTopPrompt::kInformation);
      } else if (m.wparam == kHotspotInactive) {
        hotspot_shared_ = false;
      }
      return 0;
    default:
      WriteLogF(kLogDebug, "Message %u not handled by the main window", {m.id});
      return 0;
  }
}

// AddTrafficSample folds the text into traffic_. An ignored sample changes nothing on screen, and
// nothing is shown unless connected; there, kRates shows the smoothed rates and any other accepted
// result shows zeroed counters.
void CMainDlg::OnTrafficSample(const std::string& text) {
  const SampleResult result = AddTrafficSample(traffic_, text, now_ms_());
  if (result == SampleResult::kIgnored) return;
  if (Step() != ConnectionStep::Connected) return;
  if (result == SampleResult::kRates)
    ShowRates(traffic_.smoothed_sent, traffic_.smoothed_received);
  else
    ResetCounters(QStringLiteral("0.0"));
  // A sample arriving while connected ends a reconnect that kTunnelCountersStalled began: the
  // warning bar, the animation timer and the balloon go, and the tray shows connected again.
  if (reconnecting_) {
    WriteLogId(kLogInfo, 1260);
    reconnecting_ = false;
    CloseMessageBar();
    UiTimers::Current().Kill(this, kTimerReconnectAnimation);
    UpdateTrayConnected();
    tray_->RemoveBalloon();
  }
}

void CMainDlg::OnTunnelEvent(uint64_t code, int64_t lparam, const std::string& text) {
  (void)text;
  EngineState& e = Engine();
  switch (code) {
    // The counters and history are reset in any step, but only a connected tunnel is torn down.
    // With a failure count of 3 the mode's error text is shown and reason 5 ends the attempt; with
    // a count of 2 a balloon is shown and reason 2 makes OnDisconnectFinished connect again.
    case kTunnelLost:
      ResetCounters(QStringLiteral("0.0"));
      traffic_ = TrafficHistory();
      if (Step() != ConnectionStep::Connected) return;
      if (e.tunnel_failure_count.load() > 2) {
        const uint32_t mode = e.connection_mode.load();
        // A mode other than 0, 1 or 2 shows no bar but still disconnects.
        if (mode == 0)
          ShowMessageBarId(1436, CDlgTopPrompt::kError);
        else if (mode == 1 || mode == 2)
          ShowMessageBarId(1592, CDlgTopPrompt::kError);
        StartDisconnect(true, true, 5, true);
      } else {
        tray_->ShowReconnectBalloon();
        StartDisconnect(true, true, 2, true);
      }
      return;
    case kTunnelCountersStalled:
      // Shown once per stall; again while a stop or quit prompt exists but is hidden (the window
      // went to the tray with it open), so the user still learns of the reconnect.
      if (reconnecting_) {
        // Already reconnecting: the stall is only announced again when prompt_ holds a stop prompt
        // that is hidden; an empty prompt, another dialog type or a visible stop prompt returns
        // here.
        const auto* stop = qobject_cast<CDlgStopPrompt*>(prompt_.data());
        if (!stop || stop->isVisible()) return;
      }
      reconnecting_ = true;
      tray_->ShowReconnectBalloon();
      ShowMessageBarId(1382, CDlgTopPrompt::kWarning);
      ResetCounters(QStringLiteral("0.0"));
      // Restarts the reconnect animation from its first tick.
      animation_ticks_ = 0;
      UiTimers::Current().Set(this, kTimerReconnectAnimation, kAnimationMs,
                              [this] { OnReconnectAnimationTick(); });
      return;
    case kTunnelSwitchMode: {
      WriteLogId(kLogInfo, 168);
      // A negative delay switches at once. Otherwise the switch waits delay seconds, for example 3
      // becomes a 3000 ms timer, and a further event while one is pending does not restart that
      // timer.
      const int32_t delay = LastConnectValues().mode_switch_delay;
      // Kills its own timer and clears the pending flag first, so it works both as a timer
      // callback and when called directly. Reason 8 reconnects with kReconnectSwitchMode, and
      // client_specified_mode suppresses the 287 warning in OnDisconnectFinished.
      const auto switch_now = [this] {
        UiTimers::Current().Kill(this, kTimerSwitchMode);
        switch_mode_pending_ = false;
        if (hotspot_shared_ || Step() != ConnectionStep::Connected) return;
        Engine().client_specified_mode = true;
        ShowMessageBarId(406, CDlgTopPrompt::kWarning);
        WriteLogId(kLogInfo, 406);
        tray_->ShowReconnectBalloon();
        StartDisconnect(true, true, 8, true);
      };
      if (delay < 0) {
        switch_now();
      } else if (!switch_mode_pending_) {
        switch_mode_pending_ = true;
        UiTimers::Current().Set(this, kTimerSwitchMode, delay * 1000, switch_now);
      }
      return;
    }
    case kTunnelAdapterChanged:
      ShowMessageBarId(584, CDlgTopPrompt::kWarning);
      return;
    case kTunnelKickOff:
      // lparam only chooses between the two texts; reason 7 ends at Disconnected with no new
      // connect.
      ShowMessageBarId(lparam ? 1482 : 335, CDlgTopPrompt::kError);
      StartDisconnect(true, true, 7, true);
      return;
    case kTunnelReconnectOrdered:
      // Reason 6 makes OnDisconnectFinished connect again with kReconnectOrdered.
      ShowMessageBarId(lparam ? 1483 : 1473, CDlgTopPrompt::kWarning);
      StartDisconnect(true, true, 6, true);
      return;
    case kTunnelCancelSwitch:
      // Only a timed switch can be cancelled; an immediate one has already run.
      if (switch_mode_pending_) {
        UiTimers::Current().Kill(this, kTimerSwitchMode);
        switch_mode_pending_ = false;
        WriteLogId(kLogInfo, 1477);
      }
      return;
    case kTunnelDisconnectKickOff:
      // Unlike kTunnelKickOff, only the text is shown; the tunnel stays up.
      ShowMessageBarId(lparam ? 1482 : 335, CDlgTopPrompt::kError);
      return;
    // These result codes also arrive from OnConnectResult. Each schedules its notice under its own
    // timer with end reason 14, 15 or 7, while kResultUnauthorizedOther ends the session at once
    // with reason 4.
    case kResultUnauthorized3:
      ScheduleAccountNotice(kTimerKickedOff, AccountNotice(this, CDlgPasswordResetOk::kKickedOff),
                            14);
      return;
    case kResultUnauthorized5:
      ScheduleAccountNotice(kTimerDirectoryChange,
                            AccountNotice(this, CDlgPasswordResetOk::kDirectoryChanged), 15);
      return;
    case kResultUnauthorized1:
      ScheduleAccountNotice(kTimerPasswordChanged,
                            AccountNotice(this, CDlgPasswordResetOk::kPasswordChanged), 7);
      return;
    case kResultUnauthorizedOther:
      EndSessionWith(4);
      return;
    default:
      WriteLogF(kLogDebug, "Tunnel event %u ignored", {static_cast<uint32_t>(code)});
  }
}

void CMainDlg::ScheduleAccountNotice(int timer_id, std::function<QDialog*()> make_notice,
                                     int32_t end_reason) {
  // Only a live or starting tunnel is torn down, with reason 7, which makes no new connect.
  if (Step() == ConnectionStep::Connected || Step() == ConnectionStep::Connecting)
    StartDisconnect(true, false, 7, true);
  CloseChildDialogs();
  // The timer is one-shot because the callback kills it first; nothing is shown once the session
  // is ending.
  UiTimers::Current().Set(this, timer_id, kNoticeDelayMs,
                          [this, timer_id, make_notice, end_reason] {
                            UiTimers::Current().Kill(this, timer_id);
                            if (session_ending_) return;
                            // A disconnect still in progress keeps its step; OnDisconnectFinished
                            // sets Disconnected when it completes.
                            if (Step() != ConnectionStep::Disconnecting)
                              SetStep(ConnectionStep::Disconnected);
                            BringToFront();
                            QDialog* notice = make_notice();
                            notice->setAttribute(Qt::WA_DeleteOnClose);
                            prompt_ = notice;
                            layer_->show();
                            connect(notice, &QDialog::finished, this, [this, end_reason](int) {
                              layer_->hide();
                              // quitting_ lets only the first finished notice end the session,
                              // even if another notice or the upgrade offer closes later.
                              if (quitting_) return;
                              quitting_ = true;
                              EndSessionWith(end_reason);
                            });
                            notice->open();
                          });
}

// The settings page's password change (WM_USER+7).
void CMainDlg::OnSettingsPasswordResult(uint32_t code, const std::string& text) {
  if (code != 0) Engine().diagnosis_running = false;  // 401s of the heartbeat count again
  // Codes 1, 2 and 4 give the same notices, timers and end reasons as the tunnel's unauthorized
  // events, and code 3 ends at once with reason 4.
  switch (code) {
    case 0:
      // Changed: the session ends and the program starts again signed out.
      ScheduleAccountNotice(
          kTimerPasswordChanged, [this] { return new CDlgChangePassSure(0, this); }, 7);
      return;
    case 1:
      ScheduleAccountNotice(kTimerPasswordChanged,
                            AccountNotice(this, CDlgPasswordResetOk::kPasswordChanged), 7);
      return;
    case 2:
      ScheduleAccountNotice(kTimerKickedOff, AccountNotice(this, CDlgPasswordResetOk::kKickedOff),
                            14);
      return;
    case 4:
      ScheduleAccountNotice(kTimerDirectoryChange,
                            AccountNotice(this, CDlgPasswordResetOk::kDirectoryChanged), 15);
      return;
    case 3:
      EndSessionWith(4);
      return;
    case 502:
      // The orchestrator is being upgraded: its notice answers with 24530 or 4000.
      RequestNotice(kWmSettingsPassResult);
      return;
    // RequestNotice posts its answer back under kWmSettingsPassResult; here the notice is shown
    // without disconnecting.
    case kResultRunningNotice:
      ShowRunningNotice(false);
      return;
    default: {
      // A text sent with the result wins; an empty one falls back to the code's own failure text.
      const QString shown =
          text.empty() ? SettingsPasswordFailureText(code) : QString::fromStdString(text);
      WriteLog(shown.toStdString(), kLogError);
      ShowMessageBar(shown, CDlgTopPrompt::kError);
      return;
    }
  }
}

// A recovery code received while binding an authenticator is shown once, then forgotten.
void CMainDlg::ShowSavedRecoveryCode() {
  const std::string code = GetSettingString("OtpRecover");
  // Without a stored code nothing opens.
  if (code.empty()) return;
  auto* dialog = new CDlgSaveOtpCode(QString::fromStdString(code), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  prompt_ = dialog;
  layer_->show();
  connect(dialog, &QDialog::finished, this, [this](int) { layer_->hide(); });
  dialog->open();
  // The dialog opens without blocking, so the stored code is cleared straight away; a failed clear
  // is only logged.
  uint32_t error = 0;
  if (!SetSettingString("OtpRecover", "", &error))
    WriteLogF(kLogError, "Failed to save %s to registry, error code:%u", {"OtpRecover", error});
}

void CMainDlg::OnDisconnectFinished(int32_t reason) {
  // Reasons 0, 5, 7 and 9 stop at Disconnected, and only 0 also closes the bar. Reasons 1, 2, 6
  // and 8 connect again: 6 as ordered, 8 as a mode switch, 1 and 2 as by the user. Reason 4 stops
  // without flushing DNS, and any other reason leaves the step unchanged.
  switch (reason) {
    case 0:
    case 5:
    case 7:
    case 9:
      SetStep(ConnectionStep::Disconnected);
      if (reason == 0) CloseMessageBar();
      WriteLogId(kLogInfo, 266);
      FlushDnsCache();
      break;
    case 1:
    case 2:
    case 6:
    case 8: {
      SetStep(ConnectionStep::Disconnected);
      WriteLogId(kLogInfo, 287);
      if ((reason == 2 || reason == 8) && !Engine().client_specified_mode)
        ShowMessageBarId(287, CDlgTopPrompt::kWarning);
      SetStep(ConnectionStep::Connecting);
      Engine().stop_requested = false;
      StartConnect(reason == 6   ? kReconnectOrdered
                   : reason == 8 ? kReconnectSwitchMode
                                 : kConnectByUser);
      break;
    }
    case 4:
      SetStep(ConnectionStep::Disconnected);
      WriteLogId(kLogInfo, 288);
      break;
    default:
      break;
  }
  // The retry animation keeps running only when a new connect has just begun.
  if (retry_panel_ && Step() != ConnectionStep::Connecting) retry_panel_->StopRetryAnimation();
}

void CMainDlg::OnConnectResult(uint32_t code, int64_t lparam, const std::string& text) {
  // The activation check's notice is no connect result: the connect watchdog keeps running.
  if (code == kResultUpgradeNotice) {
    ShowActivationNotice();
    return;
  }
  // Every real result ends the connect watchdog.
  UiTimers::Current().Kill(this, kTimerConnectWatchdog);
  if (code == kResultInvalidGateway) {
    // The orchestrator is being upgraded: its notice decides what the user sees.
    RequestNotice(kWmConnectResult);
    return;
  }
  if (code == kResultRunningNotice) {
    ShowRunningNotice(true);
    return;
  }
  // Success resets automatic_retries_, so the next failure again gets its automatic retry; a
  // statistics start that fails only shows an error, and the tunnel stays up.
  if (code == 0) {
    automatic_retries_ = 0;
    SetConnectPopFailed(false);
    UiTimers::Current().Kill(this, kTimerSwitchMode);
    switch_mode_pending_ = false;
    SetStep(ConnectionStep::Connected);
    WriteLogId(kLogInfo, 286);
    SetSettingInt("ErrorHasFix", static_cast<uint32_t>(-1));
    FlushDnsCache();
    if (retry_panel_) {
      retry_panel_->StopRetryAnimation();
      retry_panel_->hide();
    }
    if (retry_requested_) {
      retry_requested_ = false;
      BringToFront();
    }
    if (!StartStatistics()) ShowMessageBarId(1256, CDlgTopPrompt::kError);
    return;
  }
  // Set by GenericFailureText or by the dial watchdog case; it marks the connect pop-up as failed
  // before the attempt ends.
  bool failed_flag = false;
  QString message;
  switch (code) {
    case 756:
      message = UiText(202);
      break;
    case 789:
      // With more than one dcpe address the failure gets its own text; otherwise it is handled
      // like any other code.
      message = LastConnectValues().dcpe_address_count > 1
                    ? UiText(1606)
                    : GenericFailureText(code, text, &failed_flag);
      break;
    case 4000:
      message = UiText(1238);
      break;
    case 12002:
      message = UiText(1352);
      break;
    case 12007:
      message = UiText(1364);
      break;
    case 12037:
      message = UiText(1120);
      break;
    case 12038:
      message = UiText(1634);
      break;
    case kResultRouteFileNotFound:
      message = UiText(1594);
      break;
    case kResultNoActiveGateway:
      message = UiText(1380);
      break;
    case kResultConfigNotSaved:
      message = UiText(194);
      break;
    case kResultDatapathNotStarted:
      message = UiText(1355);
      break;
    case kResultAgentTimeout:
      message = UiText(196);
      // The second failure in a row: a crashed component may be why.
      if (automatic_retries_ == 1) StartCrashReportDiagnosis();
      break;
    case kResultFilterListFailed: {
      // lparam picks a reason text for template 1379, so 12007 inserts text 1129; an unlisted
      // lparam such as 5 is inserted as the number "5".
      const uint32_t reason_text = lparam == 12037   ? 1132
                                   : lparam == 12007 ? 1129
                                   : lparam == 12002 ? 1130
                                   : lparam == 12029 ? 1131
                                                     : 0;
      message = reason_text ? Formatted(1379, {UiText(reason_text).toStdString()})
                            : Formatted(1379, {std::to_string(lparam)});
      break;
    }
    case kResultDriverNotRunning:
      message = UiText(206);
      break;
    case kResultBfeNotRunning:
      message = Formatted(1133, {"BFE(Base Filtering Engine)"});
      break;
    case kResultIkeextDisabled:
      message = Formatted(1590, {"IKEEXT(IKE and AuthIP IPsec Keying Modules)"});
      break;
    case kResultRasManDisabled:
      message = Formatted(1590, {"RasMan(Remote Access Connection Manager)"});
      break;
    case kResultHelperNotRunning:
    case kResultHelperSaveFailed:
      message = UiText(1087);
      break;
    case kResultTokenMissing:
      message = UiText(199);
      break;
    case kResultAsyncAuthTimeout:
      message = UiText(1236);
      break;
    case kResultProcessMissing:
      // These codes end the session with their own reasons: no message bar, no retry.
      EndSessionWith(6);
      return;
    case kResultProcessExpressionInvalid:
      EndSessionWith(9);
      return;
    case kResultSystemNotAllowed:
      EndSessionWith(12);
      return;
    case kResultAgentTokenInvalid:
      EndSessionWith(13);
      return;
    case kResultUnauthorized3:
    case kResultUnauthorized5:
    case kResultUnauthorizedOther:
    case kResultUnauthorized1:
      // Forwarded so that a connect result and a tunnel event lead to the same notice.
      OnTunnelEvent(code, lparam, text);
      return;
    case kResultSpecialCaseNotice:
      // These two show a bar and return, with no retry and no disconnect.
      ShowMessageBarId(201, CDlgTopPrompt::kWarning);
      return;
    case kResultRasManNotStarted:
      ShowMessageBarId(1612, CDlgTopPrompt::kError);
      return;
    case kResultDialWatchdog:
      message = UiText(217);
      failed_flag = true;
      break;
    default:
      message = GenericFailureText(code, text, &failed_flag);
      break;
  }
  if (failed_flag) SetConnectPopFailed(true);
  // An agent timeout is logged at info level; every other failure at error level.
  WriteLog(message.toStdString(), code == kResultAgentTimeout ? kLogInfo : kLogError);
  EndFailedAttempt(code, message);
}

void CMainDlg::EndFailedAttempt(uint32_t code, const QString& text) {
  // Nothing more happens once the session is ending.
  if (session_ending_) return;
  EngineState& e = Engine();
  // 1. One automatic retry per attempt: a disconnect with reason 1 connects again.
  if (automatic_retries_ == 0 ||
      (code == kResultAgentTimeout && e.client_specified_mode && automatic_retries_ < 2)) {
    ++automatic_retries_;
    if (e.client_specified_mode) {
      CloseCheckResult();
      ShowMessageBarId(406, CDlgTopPrompt::kWarning);
      WriteLogId(kLogInfo, 406);
    }
    StartDisconnect(true, true, 1, true);
    return;
  }
  // 2. A failure at the secure connection: TLS 1.2 may be off, and the user may turn it on.
  if (IsTlsCheckCode(code)) {
    CloseCheckResult();
    StartDisconnect(true, true, 5, true);
    RunTlsCheck(TlsCheckText(code), code);
    return;
  }
  // The repair is offered only for this code on Windows major version 6; everywhere else the error
  // is shown on the bar.
  if (code == kFixCodeServiceNotRunning && IsWindowsMajor6()) {
    // 4. A service the dial needs has not been started: offer the helper service's repair once.
    OfferServiceRepair(text);
    StartDisconnect(true, true, 5, true);
  } else {
    // 5. The error stays on the screen; the attempt ends.
    CloseCheckResult();
    ShowMessageBar(text, CDlgTopPrompt::kError);
    StartDisconnect(true, true, 5, true);
  }
  // When a top prompt exists but the window is hidden or minimized, the tray balloon gives way to
  // the retry panel.
  if (CDlgTopPrompt::Current(this) && (!isVisible() || isMinimized())) {
    tray_->RemoveBalloon();
    ShowRetryPanel();
  }
  if (retry_requested_) {
    retry_requested_ = false;
    BringToFront();
  }
}

void CMainDlg::ShowRetryPanel() {
  // Created once and kept; its messages go through the sink, so a retry click comes back as
  // kWmRetry in OnWorkerMessage.
  if (!retry_panel_) {
    retry_panel_ = new CDlgToolbar(this);
    connect(retry_panel_, &CDlgToolbar::messagePosted, this,
            [this](uint32_t message, quint64 wparam, qint64 lparam) {
              sink_->Post(message, wparam, lparam);
            });
  }
  if (!retry_panel_->isVisible()) retry_panel_->ShowAtWorkArea();
}

void CMainDlg::OnSessionEnded(int32_t reason) {
  WriteLogF(kLogInfo, "Session ended, reason %d", {reason});
  tray_->Remove();
  if (retry_panel_) retry_panel_->hide();
  // A nonzero result from the restart is only logged; the window still closes.
  const int32_t launch = RestartAfterSession(reason);
  if (launch != 0) WriteLogF(kLogError, "The restart failed, error code %d", {launch});
  SetStep(ConnectionStep::Disconnected);
  emit sessionEnded(reason);
  // The dialog's result is 0 only for a tray exit and 1 for every other reason, after sessionEnded
  // has been emitted.
  done(reason == kEndReasonTrayExit ? 0 : 1);
}

}  // namespace veltrano::ui
