// "Version too low": a modal message with the caller's text (plain) and one OK button, shown by
// the login window over its overlay. Escape does not close it.
#pragma once

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgVersionLow : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 567;

  explicit CDlgVersionLow(const QString& text, QWidget* parent = nullptr);
};

}  // namespace veltrano::ui
