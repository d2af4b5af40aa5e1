// The network check's result: a small window on the main window's content area with two rows,
// "the network is (not) reachable" and "the report was (not) sent". It lives inside its owner, so
// it moves with it; the owner keeps at most one (Show() replaces the shown one) and closes it
// after 5 s (its timer 1010), on navigation, or when another result arrives.
#pragma once

#include <QPixmap>
#include <cstdint>

#include "ui/skin/CSkinDialog.h"

namespace veltrano::ui {

class CVCenterStatic;

class CCheckResultDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 329;
  enum Control : int {
    kTitle = 1419,
    kNetworkPicture = 1420,
    kNetworkText = 1078,
    kUploadPicture = 1077,
    kUploadText = 1079,
  };
  // Where it sits in its owner: right of the navigation column (171) and 10 from the top.
  static constexpr int kLeft = 171 + 12;
  static constexpr int kTop = 10;

  // Result bits: 1 a ping target answered, 16 the orchestrator took the report.
  CCheckResultDlg(QWidget* owner, uint64_t result_bits);
  ~CCheckResultDlg() override;

  // Closes the one `owner` shows and opens a new one.
  static CCheckResultDlg* Show(QWidget* owner, uint64_t result_bits);
  static CCheckResultDlg* Current(const QWidget* owner);
  static void CloseCurrent(QWidget* owner);

  uint64_t ResultBits() const { return bits_; }
  bool NetworkGood() const;
  bool UploadGood() const;
  CVCenterStatic* TextControl(int id) const;

  void done(int result) override;

 protected:
  void PaintForeground(QPainter& painter) override;

 private:
  void Build();

  uint64_t bits_;
  bool closed_ = false;
  QPixmap pictures_[2];
  QRect picture_rects_[2];
};

}  // namespace veltrano::ui
