// The login window. For now a placeholder built from the toolkit: it shows why the program was
// restarted (a "-logout ..." start) and goes on to the main window when a session token is
// stored (sign in with "veltrano-cli login" meanwhile). The whole sign-in flow replaces it.
#pragma once

#include <QString>

#include "ui/skin/CSkinDialog.h"

class QLabel;

namespace veltrano::ui {

class CImageButton;

class CLoginDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 220;

  explicit CLoginDlg(QString command_line, QWidget* parent = nullptr);

  // The reason word of a "-logout ..." start ("kickoff", "invalidToken" ...), empty otherwise.
  static QString LogoutReason(const QString& command_line);

 private:
  QString command_line_;
  QLabel* message_ = nullptr;
  CImageButton* continue_ = nullptr;
};

}  // namespace veltrano::ui
