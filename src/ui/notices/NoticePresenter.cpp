/*
 * Opens the notice as a window-modal dialog over a dimming layer, either the caller's or one made
 * here. When the dialog finishes, it hides that layer, deletes the layer only if it was made here,
 * stores a non-empty notice id and then calls the caller's callback.
 */
#include "ui/notices/NoticePresenter.h"

#include <QPointer>

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/notices/CDlgOrchUpgradeNotice.h"
#include "ui/prompts/CLayerDlg.h"

namespace veltrano::ui {

CDlgOrchUpgradeNotice* NoticePresenter::Open(QWidget* window, CLayerDlg* overlay,
                                             const OrchNotice& notice, bool from_failure,
                                             std::function<void()> closed) {
  const bool own_overlay = overlay == nullptr;
  // A QPointer lets the finish handler skip a layer that was deleted while the dialog was open.
  QPointer<CLayerDlg> layer = own_overlay ? new CLayerDlg(window) : overlay;
  layer->show();
  auto* dialog = new CDlgOrchUpgradeNotice(notice, from_failure, window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const std::string id = notice.id;
  // The window is the context object, so the handler is dropped if the window goes first. The id
  // and the callback are copied into the lambda.
  QObject::connect(dialog, &QDialog::finished, window, [layer, own_overlay, id, closed](int) {
    if (layer) {
      layer->hide();
      if (own_overlay) layer->deleteLater();
    }
    if (!id.empty()) SetSettingString("UpgradeNoteId", id);  // a failure is logged there
    if (closed) closed();
  });
  WriteLogF(kLogInfo, "Showing the orchestrator notice %s", {id});
  // open() returns at once, so the caller's loop keeps running while the dialog is up.
  dialog->open();
  return dialog;
}

}  // namespace veltrano::ui
