// "This device is not bound to your account": a modal notice that names the account and this
// device's ID so the user can send them to the administrator. OK (Copy) puts both on the
// clipboard and closes; Cancel closes.
#pragma once

#include <QString>

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgDeviceBindShow : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 528;
  enum Control : int { kText = 1427, kAccountLine = 1428, kDeviceLine = 1105 };

  CDlgDeviceBindShow(const QString& account_name, const QString& device_id,
                     QWidget* parent = nullptr);

  // What Copy puts on the clipboard.
  QString ClipboardText() const;

  void done(int result) override;

 private:
  QString account_name_;
  QString device_id_;
};

}  // namespace veltrano::ui
