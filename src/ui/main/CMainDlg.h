// The main window. For now a placeholder built from the toolkit (style 0 with its left panel):
// it shows the signed-in account. Connecting from here replaces it.
#pragma once

#include "ui/skin/CSkinDialog.h"

namespace veltrano::ui {

class CMainDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 102;
  explicit CMainDlg(QWidget* parent = nullptr);
};

}  // namespace veltrano::ui
