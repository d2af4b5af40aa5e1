// Gallery items of the upgrade windows: the offer (normal, forced at sign-in and in the main
// window) and the download progress (running, forced, complete).
#include <QLabel>

#include "foundation/FormatText.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CImageButton.h"
#include "ui/gallery/Gallery.h"
#include "ui/skin/UiStyle.h"
#include "ui/upgrade/CCheckUpgradeDlg.h"
#include "ui/upgrade/CDlgDownloading.h"
#include "upgrade/InstallerDownload.h"

namespace veltrano::ui {

class UpgradeGallery {
 public:
  static UpgradeInfo Offer(bool force, bool from_main_window) {
    UpgradeInfo info;
    info.currentVersion = "1.0.0";
    info.newVersion = "2.0.0";
    info.releaseNote =
        ChineseUi()
            ? "版本 2.0.0\n更快的隧道启动\n更清晰的登录窗口\n修复了睡眠唤醒后偶尔无法重连的问题"
            : "Version 2.0.0\nFaster tunnel start\nA clearer sign-in window\n"
              "Fixes the occasional failed reconnect after the computer "
              "wakes from sleep";
    info.force = force;
    info.newer = true;
    info.fromMainWindow = from_main_window;
    return info;
  }

  // A job that never runs: the window shows what the gallery sets.
  static InstallerDownload& Job() {
    static InstallerDownload job;
    return job;
  }

  static CDlgDownloading* Downloading(bool forced, int percent, bool finished) {
    auto* dialog = new CDlgDownloading(&Job(), "2.0.0", forced);
    dialog->bar_->SetPos(percent);
    dialog->percent_->setText(
        QString::fromStdString(FormatText(UiText(1560).toStdString(), {percent})));
    if (finished) dialog->OnTick();  // the job is not running: the window shows the end
    return dialog;
  }

  static void Add(QList<GalleryItem>& items) {
    items.append({"upgrade", "offer", [] { return new CCheckUpgradeDlg(Offer(false, false)); }});
    items.append({"upgrade", "offer-forced-sign-in",
                  [] { return new CCheckUpgradeDlg(Offer(true, false)); }});
    items.append(
        {"upgrade", "offer-forced-main", [] { return new CCheckUpgradeDlg(Offer(true, true)); }});
    items.append({"upgrade", "downloading", [] { return Downloading(false, 37, false); }});
    items.append({"upgrade", "downloading-forced", [] { return Downloading(true, 82, false); }});
    items.append({"upgrade", "downloading-complete", [] { return Downloading(false, 100, true); }});
  }
};

void AddUpgradeGalleryItems(QList<GalleryItem>& items) { UpgradeGallery::Add(items); }

}  // namespace veltrano::ui
