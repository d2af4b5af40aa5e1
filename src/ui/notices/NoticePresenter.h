// Opening the orchestrator's notice over a window: the window is dimmed, the dialog does not
// block the window's loop (worker results keep arriving), and once it closes the notice's id is
// remembered ("UpgradeNoteId") so the activation check does not show it again.
#pragma once

#include <functional>

#include "auth/OrchNotice.h"

class QWidget;

namespace veltrano::ui {

class CDlgOrchUpgradeNotice;
class CLayerDlg;

class NoticePresenter {
 public:
  // `overlay`: the window's own dimming layer, or null for one made for this dialog.
  static CDlgOrchUpgradeNotice* Open(QWidget* window, CLayerDlg* overlay, const OrchNotice& notice,
                                     bool from_failure, std::function<void()> closed = {});
};

}  // namespace veltrano::ui
