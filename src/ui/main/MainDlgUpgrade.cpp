// The main window's part of an upgrade: the checks (one second after the window opens, again
// after the offer's checking period, when the about page opens), the about page's upgrade
// button with its badge, and the offer window. The window never downloads: an accepted offer
// ends the session for the installer that the sign-in window verified and left in place.
#include <QFontMetrics>
#include <QLabel>

#include "engine/EndSession.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/main/CMainDlg.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"
#include "ui/upgrade/CCheckUpgradeDlg.h"
#include "upgrade/InstallerVerification.h"
#include "upgrade/UpgradeCheck.h"
#include "upgrade/UpgradePolicy.h"

namespace veltrano::ui {

namespace {

const QColor kUpgradeAvailable{0x35, 0x40, 0x52};
const QColor kUpgradeNone{0xB6, 0xB6, 0xB6};
constexpr int kButtonTop = 180;
constexpr int kButtonHeight = 36;
constexpr int kContentWidth = CMainDlg::kWidth - CMainDlg::kPanelWidth;

// The red dot in three sizes: scale sets 1, 1.5-2, 2.5-3.
int BadgePicture(double scale) {
  if (scale < 1.4) return 5160;
  if (scale < 2.4) return 5161;
  return 5162;
}

}  // namespace

void CMainDlg::BuildUpgradeControls() {
  upgrade_button_ = new CImageButton(UiText(1242), about_page_, kUpgradeButton);
  upgrade_button_->setObjectName(QString::number(kUpgradeButton));
  upgrade_button_->setFont(DialogFont(14, 17));
  connect(upgrade_button_, &QAbstractButton::clicked, this, &CMainDlg::OpenUpgradeOffer);

  upgrade_badge_ = new QLabel(upgrade_button_);
  upgrade_badge_->setObjectName(QStringLiteral("upgrade-badge"));
  upgrade_badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  upgrade_badge_->setStyleSheet(QStringLiteral("background: transparent"));
  const double scale = devicePixelRatioF();
  try {
    const QPixmap dot = CImageResource::ForScale(CImageResource::Load(BadgePicture(scale)), scale);
    upgrade_badge_->setPixmap(dot);
    upgrade_badge_->resize(dot.deviceIndependentSize().toSize());
  } catch (const CNrdException& error) {
    WriteLog(error.what(), kLogError);
  }
  upgrade_badge_->hide();

  upgrade_spinner_ = new CRotateStatic(about_page_);
  upgrade_spinner_->setObjectName(QString::number(kUpgradeSpinner));
  try {
    upgrade_spinner_->SetPictureFile(
        CImageResource::ScaledFileName(QStringLiteral("loadingsso"), scale));
  } catch (const CNrdException& error) {
    WriteLog(error.what(), kLogError);
  }
  upgrade_spinner_->hide();
  RefreshUpgradeButton(false, false);
}

bool CMainDlg::UpgradeBadgeShown() const { return upgrade_badge_ && !upgrade_badge_->isHidden(); }

// "available": the new version, enabled, dark; otherwise the latest-version text, greyed out.
void CMainDlg::RefreshUpgradeButton(bool available, bool badge) {
  const QString text =
      available ? QString::fromStdString(FormatText(UiText(234).toStdString(), {upgrade_version_}))
                : UiText(1242);
  const QColor color = available ? kUpgradeAvailable : kUpgradeNone;
  upgrade_button_->ApplySecondaryLook(color, available ? colors::kFrame : QColor(0xE6, 0xEB, 0xF0),
                                      kButtonHeight);
  upgrade_button_->setText(text);
  upgrade_button_->setEnabled(available);
  const int width =
      std::max(180, QFontMetrics(upgrade_button_->font()).horizontalAdvance(text) + 48);
  upgrade_button_->setGeometry((kContentWidth - width) / 2, kButtonTop, width, kButtonHeight);
  upgrade_badge_->move(width - kButtonHeight / 2 - upgrade_badge_->width() / 2, 4);
  upgrade_badge_->setVisible(available && badge);
  upgrade_spinner_->setGeometry(upgrade_button_->geometry().right() + 10,
                                kButtonTop + (kButtonHeight - 24) / 2, 24, 24);
  upgrade_button_->update();
}

void CMainDlg::StartupUpgradeCheck() {
  upgrade_disabled_ = GetSettingInt("DisableUpgrade", 0) != 0;
  if (!upgrade_disabled_) StartUpgradeCheck();
}

void CMainDlg::OnAboutPageShown() {
  if (upgrade_disabled_ || GetSettingInt("DisableUpgrade", 0) != 0) {
    RefreshUpgradeButton(false, false);
    return;
  }
  // The button keeps showing the latest result meanwhile; every visit checks again, so a version
  // published since the last check is offered now rather than after the checking period.
  upgrade_spinner_->show();
  upgrade_spinner_->Start();
  StartUpgradeCheck();
}

// The check runs on its own worker; its result comes back through the sink (WM_USER+9).
void CMainDlg::StartUpgradeCheck() {
  if (upgrade_check_thread_ && upgrade_check_thread_->IsRunning()) return;
  auto request = std::make_shared<UpgradeCheckRequest>();
  request->authUrl = GetSettingString("AuthUrl");
  ClientVersion(request->currentVersion);
  request->customerId = GetSettingString("CustomerId");
  request->fromMainWindow = true;
  std::shared_ptr<QtMessageSink> sink = sink_;
  request->reportWindow = sink.get();
  uint32_t error = 0;
  auto thread = EngineThread::Create(
      [request, sink] {
        RunUpgradeCheck(*request);
        return 0u;
      },
      &error);
  if (!thread) {
    WriteLogF(kLogError, "Error code %u", {error});
    upgrade_spinner_->Stop();
    upgrade_spinner_->hide();
    return;
  }
  if (upgrade_check_thread_) upgrade_check_thread_->Release();
  upgrade_check_thread_ = thread;
  thread->Resume();
}

// The next periodic check, after the latest offer's checking period (the default without one).
void CMainDlg::ArmUpgradeCheck() {
  const std::optional<UpgradeInfo> latest = LatestUpgradeInfo();
  const int delay = UpgradeRecheckDelayMs(latest ? *latest : UpgradeInfo{});
  UiTimers::Current().Set(this, kTimerUpgradeCheck, delay, [this] {
    UiTimers::Current().Kill(this, kTimerUpgradeCheck);
    StartUpgradeCheck();
  });
}

int64_t CMainDlg::OnUpgradeCheckResult(uint32_t message, uint64_t wparam, int64_t lparam) {
  upgrade_spinner_->Stop();
  upgrade_spinner_->hide();
  if (message == kWmUpgradeInfo && lparam != 0) {
    // Sent by the worker: the info lives until this call returns.
    const UpgradeInfo info = *reinterpret_cast<const UpgradeInfo*>(lparam);
    const UpgradeDecision decision = UpgradePolicy(info);
    if (decision.showNow)
      UiTimers::Current().Set(this, kTimerUpgradeOffer, 1, [this] { OnUpgradeOfferTimer(); });
    else
      ArmUpgradeCheck();
    upgrade_version_ = info.newVersion;
    RefreshUpgradeButton(decision.available, decision.showBadge);
    return 0;
  }
  RefreshUpgradeButton(false, false);
  // A check that could not run (no installer offered is not a failure: checks stop until the
  // next manual one or the next start).
  if (message == kWmUpgradeFailed || wparam == 1) {
    upgrade_button_->setText(UiText(1291));
    ArmUpgradeCheck();
  }
  return 0;
}

void CMainDlg::OnUpgradeOfferTimer() {
  UiTimers::Current().Kill(this, kTimerUpgradeOffer);
  OpenUpgradeOffer();
  if (!upgrade_disabled_ && !session_ending_) ArmUpgradeCheck();
}

void CMainDlg::OpenUpgradeOffer() {
  UiTimers::Current().Kill(this, kTimerUpgradeCheck);
  const std::optional<UpgradeInfo> latest = LatestUpgradeInfo();
  if (!latest || !latest->newer || latest->ignore || session_ending_) return;
  BringToFront();
  const ConnectionStep step = Step();
  // A forced upgrade does not wait for the tunnel: the connection goes first.
  if (latest->force && (step == ConnectionStep::Connected || step == ConnectionStep::Connecting))
    EndSessionWith(kEndReasonCancelConnection);
  if (upgrade_offer_) return;
  layer_->show();
  auto* offer = new CCheckUpgradeDlg(*latest, this);
  offer->setAttribute(Qt::WA_DeleteOnClose);
  upgrade_offer_ = offer;
  const bool forced = latest->force;
  const std::string checksum = latest->checksum;
  connect(offer, &QDialog::finished, this, [this, forced, checksum](int result) {
    upgrade_offer_ = nullptr;  // closed; it is deleted later
    layer_->hide();
    OnUpgradeOfferFinished(result, forced, checksum);
  });
  offer->open();
}

void CMainDlg::OnUpgradeOfferFinished(int result, bool forced, const std::string& checksum) {
  if (result == CMessageDlgBase::kResultOk) {
    // Only an installer that matches the offer ends the session; anything else at the installer
    // path would end the program with nothing started.
    if (!VerifyInstaller(checksum)) {
      ShowMessageBarId(1598, CDlgTopPrompt::kError);
      return;
    }
    quitting_ = true;
    EndSessionWith(kEndReasonUpgrade);
    return;
  }
  if (result == CCheckUpgradeDlg::kResultSkip) {
    RefreshUpgradeButton(true, false);
    return;
  }
  if (forced && !quitting_) {
    quitting_ = true;
    EndSessionWith(kEndReasonLogout);
  }
}

void CMainDlg::StopUpgradeActivities() {
  UiTimers& timers = UiTimers::Current();
  timers.Kill(this, kTimerUpgradeCheck);
  timers.Kill(this, kTimerUpgradeOffer);
  // A check still running answers nobody: the sink drops what it sends from now on.
  if (upgrade_check_thread_) upgrade_check_thread_->Release();
}

}  // namespace veltrano::ui
