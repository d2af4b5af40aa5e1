// The orchestrator's notice (dialog 598): title 1399, the read-only message 1069 with the service
// window's times and its emphasis, one Confirm button. After a failure it is mandatory (only the
// button closes it); otherwise Escape and the close button close it too.
#pragma once

#include "auth/OrchNotice.h"
#include "ui/prompts/CMessageDlgBase.h"

class QLabel;
class QTextEdit;

namespace veltrano::ui {

class CDlgOrchUpgradeNotice : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 598;
  static constexpr int kTitle = 1399;
  static constexpr int kMessage = 1069;

  CDlgOrchUpgradeNotice(const OrchNotice& notice, bool from_failure, QWidget* parent = nullptr);

  QLabel* TitleControl() const { return title_; }
  QTextEdit* MessageControl() const { return message_; }

 private:
  QLabel* title_ = nullptr;
  QTextEdit* message_ = nullptr;
};

}  // namespace veltrano::ui
