#include "ui/login/CLoginDlg.h"

#include <QLabel>

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/app/CVeltranoApp.h"
#include "ui/controls/CImageButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CLoginDlg::CLoginDlg(QString command_line, QWidget* parent)
    : CSkinDialog(kTemplateId, kSkinHeader, kCaptionCloseSecond | kCaptionMinimize, parent),
      command_line_(std::move(command_line)) {
  setWindowTitle(QStringLiteral("Zorvik"));
  setFixedSize(600, 375);
  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setFont(DialogFont(14, 14));
  message_->setStyleSheet(QStringLiteral("color: rgb(53,64,82); background: transparent"));
  message_->setGeometry(60, 140, 480, 90);

  // Copies of other users on this machine must not sign in while this one runs.
  const bool guard = CVeltranoApp::TakeSignInGuard();
  if (!guard) WriteLog("Sign-in guard held by another copy of the program", kLogWarn);
  const bool signed_in = guard && !GetSettingString("AuthToken").empty();
  QString text = signed_in ? QStringLiteral("Signed in as %1.")
                                 .arg(QString::fromStdString(GetSettingString("Username")))
                           : QStringLiteral(
                                 "Sign in with \"veltrano-cli login\"; the sign-in pages of "
                                 "this window are not built yet.");
  const QString reason = LogoutReason(command_line_);
  if (!reason.isEmpty()) text = QStringLiteral("The session ended (%1). ").arg(reason) + text;
  message_->setText(text);

  continue_ = new CImageButton(QStringLiteral("Continue"), this, 1);
  continue_->setObjectName(QStringLiteral("continue"));
  continue_->setFont(DialogFont(15, 17));
  continue_->setGeometry(200, 265, 200, 38);
  continue_->ApplyPrimaryLook();
  continue_->setEnabled(signed_in);
  if (!signed_in) continue_->ApplyDisabledPrimaryLook();
  connect(continue_, &CImageButton::clicked, this, &QDialog::accept);
}

QString CLoginDlg::LogoutReason(const QString& command_line) {
  const QStringList words = command_line.split(' ', Qt::SkipEmptyParts);
  const int at = words.indexOf(QStringLiteral("-logout"));
  if (at < 0) return {};
  if (at + 1 >= words.size()) return QStringLiteral("logout");
  QString reason = words[at + 1];
  return reason.startsWith('-') ? reason.mid(1) : reason;
}

}  // namespace veltrano::ui
