// The main window's network diagnosis and automatic fixes: the settings page's run and its
// result (the result window, or the account notices when the orchestrator refused the token),
// the TLS check with its fix prompt after a connect that failed at the secure connection, the
// repair of a stopped service after a dial that met one, and the IPsec setting's fix before a
// connect.
#include <thread>

#include "diagnostics/DiagnosisRequest.h"
#include "diagnostics/DiagnosisWorker.h"
#include "diagnostics/TlsCheck.h"
#include "engine/ConnectWorker.h"
#include "engine/Prerequisites.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/main/FailureTexts.h"
#include "ui/prompts/CCheckResultDlg.h"
#include "ui/prompts/CDlgChangePassSure.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

void CMainDlg::StartSettingsDiagnosis() {
  if (settings_page_->DiagnosisBusy()) return;
  settings_page_->SetDiagnosisBusy(true);
  // Collection and upload run on the run's own thread; the result comes back as WM_USER+15.
  StartDiagnosisFromSettingsPage(std::shared_ptr<MessageSink>(sink_));
}

void CMainDlg::OnDiagnosisResult(uint64_t result) {
  settings_page_->SetDiagnosisBusy(false);
  // The session is already ending for an account reason: its notice says everything.
  if (qobject_cast<CDlgPasswordResetOk*>(prompt_.data()) ||
      qobject_cast<CDlgChangePassSure*>(prompt_.data()))
    return;
  switch (result) {
    case kDiagnosisTokenReason1:
      ScheduleAccountNotice(
          kTimerPasswordChanged,
          [this] { return new CDlgPasswordResetOk(CDlgPasswordResetOk::kPasswordChanged, this); },
          7);
      return;
    case kDiagnosisTokenReason3:
      ScheduleAccountNotice(
          kTimerKickedOff,
          [this] { return new CDlgPasswordResetOk(CDlgPasswordResetOk::kKickedOff, this); }, 14);
      return;
    case kDiagnosisTokenReason5:
      ScheduleAccountNotice(
          kTimerDirectoryChange,
          [this] { return new CDlgPasswordResetOk(CDlgPasswordResetOk::kDirectoryChanged, this); },
          15);
      return;
    case kDiagnosisUpgradeNotice:
      // The upload met a 502; the run fetched the orchestrator's notice before it reported.
      ShowUploadNotice();
      return;
    default:
      ShowCheckResult(result);
  }
}

void CMainDlg::ShowCheckResult(uint64_t bits) {
  CCheckResultDlg::Show(this, bits);
  UiTimers::Current().Set(this, kTimerCheckResult, kCheckResultMs, [this] { CloseCheckResult(); });
}

void CMainDlg::CloseCheckResult() {
  UiTimers::Current().Kill(this, kTimerCheckResult);
  CCheckResultDlg::CloseCurrent(this);
}

// The failure text `text` of a connect that failed with `code` at the secure connection.
void CMainDlg::RunTlsCheck(const QString& text, uint32_t code) {
  const TlsCheckDecision decision = CheckTlsAfterFailure(code);
  if (!decision.tls12_off) {
    ShowMessageBar(text, CDlgTopPrompt::kError);
    return;
  }
  const QString off = UiText(1435);
  ShowMessageBar(off, CDlgTopPrompt::kError);
  WriteLog(off.toStdString(), kLogError);
  // One prompt at a time: the bar already says what is wrong.
  if (!decision.offer_fix || prompt_) return;
  auto* prompt = new CDlgFixAuto(kFixCodeTls, this);
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt_ = prompt;
  layer_->show();
  connect(prompt, &QDialog::finished, this, [this, prompt, code](int answer) {
    layer_->hide();
    prompt_ = nullptr;
    const bool accepted = answer == CMessageDlgBase::kResultOk;
    RecordTlsFixAnswer(code, accepted);
    if (!accepted) return;
    QString outcome;
    if (prompt->Changed()) {
      outcome = QString::fromStdString(FormatText(UiText(1377).toStdString(), {"ZORVIK"}));
      ShowMessageBar(outcome, CDlgTopPrompt::kInformation);
      WriteLog(outcome.toStdString(), kLogInfo);
    } else {
      outcome = QString::fromStdString(FormatText(UiText(1126).toStdString(), {code}));
      ShowMessageBar(outcome, CDlgTopPrompt::kError);
      WriteLog(outcome.toStdString(), kLogError);
    }
  });
  prompt->open();
}

// A dial failed with 1062: the repair was offered before and did not help, or there is nothing
// to repair (the failure's text stays), or the user is asked whether the helper service shall
// start what is stopped.
void CMainDlg::OfferServiceRepair(const QString& text) {
  constexpr uint32_t code = kFixCodeServiceNotRunning;
  if (GetSettingInt("ErrorHasFix", static_cast<uint32_t>(-1)) == code) {
    ShowMessageBar(Formatted(1126, {code}), CDlgTopPrompt::kError);
    return;
  }
  if (!DialServicesNeedRepair() || prompt_) {
    ShowMessageBar(text, CDlgTopPrompt::kError);
    return;
  }
  BringToFront();
  uint32_t error = 0;
  if (!SetSettingInt("ErrorHasFix", code, &error))
    WriteLogF(kLogError, "Failed to save %s to registry, error code:%u", {"ErrorHasFix", error});
  auto* prompt = new CDlgFixAuto(code, this);
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt_ = prompt;
  layer_->show();
  connect(prompt, &QDialog::finished, this, [this](int answer) {
    layer_->hide();
    prompt_ = nullptr;
    if (answer != CMessageDlgBase::kResultOk) return;
    // The helper service may take its time: not on the GUI thread.
    std::thread([] {
      if (!RepairStoppedService(kFixCodeServiceNotRunning))
        WriteLogF(kLogError, "The repair of error %u failed", {kFixCodeServiceNotRunning});
    }).detach();
  });
  prompt->open();
}

// The IPsec setting is missing before a connect: fix it (and restart the remote access service at
// the connect), or let the user stop the check for good; either way the connect goes on unless
// the user declines both.
void CMainDlg::OfferIpsecFix() {
  if (prompt_) return;
  const auto ask = [this](uint32_t code, std::function<void(bool)> answered) {
    auto* prompt = new CDlgFixAuto(code, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt_ = prompt;
    layer_->show();
    connect(prompt, &QDialog::finished, this, [this, answered](int answer) {
      layer_->hide();
      prompt_ = nullptr;
      answered(answer == CMessageDlgBase::kResultOk);
    });
    prompt->open();
  };
  ask(kFixCodeIpsecPrerequisite, [this, ask](bool fix) {
    if (fix) {
      if (!FixIpsecRegistry()) {
        ShowMessageBarId(1611, CDlgTopPrompt::kError);
        return;
      }
      SetRemoteAccessCheck(true);
      BeginConnect();
      return;
    }
    ask(kFixCodeStopChecking, [this](bool stop_checking) {
      if (!stop_checking) return;
      uint32_t error = 0;
      if (!SetSettingInt("DisableRegistryCheck", 1, &error))
        WriteLogF(kLogError, "Failed to save %s to registry, error code:%u",
                  {"DisableRegistryCheck", error});
      BeginConnect();
    });
  });
}

}  // namespace veltrano::ui
