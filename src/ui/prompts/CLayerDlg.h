// The dimming overlay: a black layer at 114/255 laid over a window while a modal dialog runs in
// front of it. Created hidden with its owner; each show takes the owner's current size again.
//
// It is a child of the owner covering the owner's whole area rather than a window of its own:
// Qt blends a translucent child in the owner's backing store, so the dimming works on X11
// without a compositor (where a separate translucent window, or setWindowOpacity, would come
// out opaque black) and on Wayland (where a client cannot put a window onto another one). The
// owner's rounded region clips it like the owner.
#pragma once

#include <QWidget>

namespace veltrano::ui {

class CLayerDlg : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 1373;
  static constexpr int kAlpha = 114;

  explicit CLayerDlg(QWidget* owner);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FollowOwner();
};

}  // namespace veltrano::ui
