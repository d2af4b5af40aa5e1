// "Password changed": a modal message with one OK button and no caption buttons; the main
// window shows it before it ends the session.
#pragma once

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgChangePassSure : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 486;

  // Types below 2 show the password-changed text (the main window passes 0).
  explicit CDlgChangePassSure(int type = 0, QWidget* parent = nullptr);
};

}  // namespace veltrano::ui
