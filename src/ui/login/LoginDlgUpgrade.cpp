// The login window's part of an upgrade: the offer that the sign-in check brings, the download
// of the installer with its progress window, and the start of the verified installer, after
// which the program ends without opening the main window.
#include <QPointer>

#include "auth/BrowserRedirect.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "ui/login/CLoginDlg.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"
#include "ui/upgrade/CCheckUpgradeDlg.h"
#include "ui/upgrade/CDlgDownloading.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/InstallerStart.h"
#include "upgrade/InstallerVerification.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano::ui {

namespace {

QString Format(uint32_t text_id, std::initializer_list<FormatArg> args) {
  return QString::fromStdString(FormatText(UiText(text_id).toStdString(), args));
}

}  // namespace

// The worker waits in this call: copy the offer, decide, and answer at once; the offer window
// opens from the event loop.
int64_t CLoginDlg::OnUpgradeOffer(int64_t info_address) {
  const UpgradeInfo info = *reinterpret_cast<const UpgradeInfo*>(info_address);
  upgrade_info_ = info;
  const UpgradeDecision decision = UpgradePolicy(info);
  if (!decision.showNow || info.ignore) return 0;  // the sign-in goes on
  QMetaObject::invokeMethod(this, &CLoginDlg::RunUpgradeOffer, Qt::QueuedConnection);
  return 1;
}

void CLoginDlg::RunUpgradeOffer() {
  if (!upgrade_info_) return;
  for (const CCheckUpgradeDlg* open : findChildren<CCheckUpgradeDlg*>())
    if (open->isVisible()) return;  // one offer at a time
  UiTimers::Current().Kill(this, kTimerWatchdog);
  if (!upgrade_overlay_) upgrade_overlay_ = new CLayerDlg(this);
  upgrade_overlay_->show();
  WriteLog("Show upgrade dialog", kLogInfo);
  auto* offer = new CCheckUpgradeDlg(*upgrade_info_, this);
  offer->setAttribute(Qt::WA_DeleteOnClose);
  connect(offer, &QDialog::finished, this, [this, offer](int result) {
    if (result == CMessageDlgBase::kResultOk) {
      WriteLog("Click OK", kLogInfo);
      OnUpgradeChosen();
      return;
    }
    WriteLog("Click cancel", kLogInfo);
    EndUpgradeOffer(offer->SettingsSaved() ? QString() : Format(1479, {offer->SettingsError()}));
  });
  offer->open();
}

void CLoginDlg::OnUpgradeChosen() {
  const UpgradeInfo& info = *upgrade_info_;
  // A verified installer of this offer is already here: no download.
  if (!download_->IsDownloading() && VerifyInstaller(info.checksum)) {
    upgrade_overlay_->hide();
    WriteLog("Set timer to update", kLogInfo);
    UiTimers::Current().Set(this, kTimerInstaller, kInstallerDelayMs,
                            [this] { OnInstallerTimer(); });
    return;
  }
  // Numbered log 1595 is written by the download as it starts.
  if (download_->Start(info.url, info.checksum) == InstallerDownload::StartResult::kFailed) {
    EndUpgradeOffer(UiText(1256));
    return;
  }
  auto* progress = new CDlgDownloading(download_.get(), info.newVersion, info.force, this);
  progress->setAttribute(Qt::WA_DeleteOnClose);
  connect(progress, &QDialog::finished, this, [this, progress](int result) {
    OnDownloadFinished(result, progress->CancelledByUser());
  });
  progress->open();
}

void CLoginDlg::OnDownloadFinished(int result, bool cancelled_by_user) {
  const InstallerDownloadResult download = download_->Result();
  if (result == CMessageDlgBase::kResultOk) {
    WriteLog("Download dialog click OK", kLogInfo);
    // The download verified the file before it put it at the installer path.
    if (download.outcome == InstallerDownloadOutcome::kVerified) {
      upgrade_overlay_->hide();
      WriteLog("Set timer to update", kLogInfo);
      UiTimers::Current().Set(this, kTimerInstaller, kInstallerDelayMs,
                              [this] { OnInstallerTimer(); });
      return;
    }
    EndUpgradeOffer(UiText(1437));
    return;
  }
  const bool transfer_ok = download.error == 0 && download.status == 200;
  if (cancelled_by_user || download.outcome == InstallerDownloadOutcome::kCancelled ||
      transfer_ok) {
    EndUpgradeOffer(QString());
    return;
  }
  EndUpgradeOffer(Format(392, {download.error != 0 ? download.error : download.status}));
}

// The overlay goes, a failure is shown and logged, and the page is usable again.
void CLoginDlg::EndUpgradeOffer(const QString& error_text) {
  if (upgrade_overlay_) upgrade_overlay_->hide();
  if (!error_text.isEmpty()) {
    WriteLog(error_text.toStdString(), kLogError);
    ShowPrompt(error_text, CDlgTopPrompt::kError);
  }
  SetBusy(false);
}

void CLoginDlg::OnInstallerTimer() {
  UiTimers::Current().Kill(this, kTimerInstaller);
  if (!upgrade_info_) return;
  // The installer may start the new version at once: it must come up as the first copy.
  const platform::Platform& facilities = platform::CurrentPlatform();
  if (facilities.instance_channel) facilities.instance_channel->StopListening();
  if (facilities.sign_in_guard) facilities.sign_in_guard->Release();
  const int32_t error = StartInstaller(upgrade_info_->checksum);
  if (error == 0) {
    WriteLog("The installer started", kLogInfo);
    done(QDialog::Rejected);  // the program ends; no main window
    return;
  }
  // Not started: this copy goes on as the running one, for second starts and sign-in alike.
  std::string listen_error;
  if (ListenAgainForSecondCopies(&listen_error) !=
      platform::InstanceChannel::ListenResult::kListening)
    WriteLogF(kLogWarn, "Single-instance channel not taken back: %s", {listen_error});
  if (facilities.sign_in_guard && !facilities.sign_in_guard->Take())
    WriteLog("Sign-in guard not taken back", kLogWarn);
  const QString text = Format(1424, {error});
  WriteLog(text.toStdString(), kLogInfo);
  ShowPrompt(text, CDlgTopPrompt::kError);
  SetBusy(false);
}

}  // namespace veltrano::ui
