// "How to bind": a modal message over the login window that explains binding an authenticator
// app, with one OK button.
#pragma once

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgBindInstruction : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 532;

  explicit CDlgBindInstruction(QWidget* parent = nullptr);
};

}  // namespace veltrano::ui
