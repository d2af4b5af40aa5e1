// The installer download's progress: the version, a gradient bar and the percentage, read from
// the download job every 500 ms (timer 1000). The download runs on its own worker; this window
// only reads the job and, through Cancel, asks it to stop (it stops at its next block).
//
// Ends with kResultOk once the job finished with no transfer error and status 200, otherwise
// with kResultCancel (the cancel button, or a failed transfer). A forced upgrade has no cancel.
#pragma once

#include <string>

#include "ui/prompts/CMessageDlgBase.h"

class QLabel;

namespace veltrano {
class InstallerDownload;
}

namespace veltrano::ui {

class CGradientProgressCtrl;

class CDlgDownloading : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 565;
  static constexpr int kTimerProgress = 1000;
  static constexpr int kProgressMs = 500;

  enum Control : int {
    kTitle = 1399,
    kText = 1400,
    kProgress = 1140,
    kPercent = 1401,
    kCancelButton = 2,
  };

  // `job` outlives the window (the sign-in window owns it).
  CDlgDownloading(InstallerDownload* job, const std::string& new_version, bool forced,
                  QWidget* parent = nullptr);
  ~CDlgDownloading() override;

  bool CancelledByUser() const { return cancelled_by_user_; }
  bool Finished() const { return finished_; }

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class UpgradeGallery;  // shows the window at a given percentage

  void OnTick();

  InstallerDownload* job_;
  bool forced_;
  bool finished_ = false;
  bool cancelled_by_user_ = false;
  CGradientProgressCtrl* bar_ = nullptr;
  QLabel* percent_ = nullptr;
};

}  // namespace veltrano::ui
