// "Switch account?": a modal question with OK (1) and Cancel (2); the close button and Escape
// answer Cancel.
#pragma once

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CCDlgSwitchAccount : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 484;

  explicit CCDlgSwitchAccount(QWidget* parent = nullptr);
};

}  // namespace veltrano::ui
