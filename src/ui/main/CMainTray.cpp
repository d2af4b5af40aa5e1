/*
 * Puts the main window's icon in the notification area, with a state tip and an Open/Exit menu
 * whose actions and icon clicks become the class's signals. When no tray host is present at
 * construction, no icon or menu is made, and later calls only update the remembered state, tip and
 * icon id. Update reports false when the host is gone after a change. Tests can replace the host
 * check.
 */
#include "ui/main/CMainTray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// Tip text ids indexed by state 0 to 4; TipText falls back to index 0 for any other state.
constexpr uint32_t kStateTexts[] = {266, 286, 177, 216, 1106};
// What the notification call reports when the shell did not answer in time (ERROR_TIMEOUT).
constexpr uint32_t kErrorTimeout = 1460;

// A function-local static, so one probe serves every instance; while it is empty, HostPresent asks
// Qt instead.
std::function<bool()>& HostProbe() {
  static std::function<bool()> probe;
  return probe;
}

bool HostPresent() {
  return HostProbe() ? HostProbe()() : QSystemTrayIcon::isSystemTrayAvailable();
}

// A failed image load is logged and gives a null icon, so neither the constructor nor Update
// throws.
QIcon TrayIcon(int id) {
  try {
    return QIcon(QPixmap::fromImage(CImageResource::Load(id)));
  } catch (const CNrdException& error) {
    WriteLogF(kLogError, "Tray icon %d: %s", {id, error.what()});
  }
  return QIcon();
}

}  // namespace

CMainTray::CMainTray(QObject* parent) : QObject(parent) {
  tip_ = TipText(0);
  if (!HostPresent()) {
    WriteLog(
        "Shell_NotifyIcon: the desktop has no notification area; the window stays in the "
        "task bar instead",
        kLogWarn);
    return;
  }
  icon_ = new QSystemTrayIcon(TrayIcon(icon_id_), this);
  icon_->setToolTip(tip_);
  menu_ = new QMenu();
  QAction* open =
      menu_->addAction(QString::fromStdString(FormatText(UiText(178).toStdString(), {"ZORVIK"})));
  open->setData(kCommandOpen);
  QAction* exit = menu_->addAction(UiText(588));
  exit->setData(kCommandExit);
  connect(open, &QAction::triggered, this, &CMainTray::openRequested);
  connect(exit, &QAction::triggered, this, &CMainTray::exitRequested);
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
      emit openRequested();
  });
  icon_->show();
}

// The menu is created without a parent, so it is deleted here; the icon is a child of this object.
CMainTray::~CMainTray() { delete menu_; }

QString CMainTray::TipText(int state) {
  // For example, state 7 is out of range and gets the text of state 0.
  const uint32_t id = state >= 0 && state <= 4 ? kStateTexts[state] : kStateTexts[0];
  return (QStringLiteral("ZORVIK ") + UiText(id)).left(kTipLimit);
}

void CMainTray::SetHostProbe(std::function<bool()> probe) { HostProbe() = std::move(probe); }

bool CMainTray::Update(int state, int icon_selector) {
  state_ = state;
  tip_ = TipText(state);
  // Any selector other than 1 picks the warning icon, e.g. 0 gives 1091.
  const int id = icon_selector == 1 ? kIconNormal : kIconWarning;
  if (!icon_) {
    icon_id_ = id;
    return true;  // no tray at all: nothing to bring up to date
  }
  if (id != icon_id_) icon_->setIcon(TrayIcon(id));
  icon_id_ = id;
  icon_->setToolTip(tip_);
  // The host is checked after the changes are applied, so false only tells the caller that they
  // may not have reached it.
  if (HostPresent()) return true;
  WriteLogF(kLogError, "Shell_NotifyIcon failed, error code %u", {kErrorTimeout});
  return false;
}

void CMainTray::ShowReconnectBalloon() {
  tip_ = TipText(kStateReconnecting);
  if (!icon_) return;
  icon_->setToolTip(tip_);
  if (QSystemTrayIcon::supportsMessages())
    icon_->showMessage(QStringLiteral("ZORVIK"), tip_, QSystemTrayIcon::Information, 5000);
}

void CMainTray::RemoveBalloon() {
  // Qt has no call to take a balloon back; a replacement with nothing to say lets it go soon.
  if (icon_ && QSystemTrayIcon::supportsMessages())
    icon_->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
}

void CMainTray::Remove() {
  if (!icon_) return;
  icon_->hide();
  // Clearing the pointer makes Available false and turns later calls into no-ops.
  delete icon_;
  icon_ = nullptr;
}

}  // namespace veltrano::ui
