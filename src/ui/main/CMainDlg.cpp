#include "ui/main/CMainDlg.h"

#include <QLabel>

#include "foundation/SettingsStore.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CMainDlg::CMainDlg(QWidget* parent)
    : CSkinDialog(kTemplateId, kSkinMain,
                  kCaptionClose | kCaptionMinimize | kCaptionSettings | kCaptionWindowIcon,
                  parent) {
  setWindowTitle(QStringLiteral("Zorvik"));
  setFixedSize(720, 480);
  auto* account = new QLabel(this);
  account->setTextFormat(Qt::PlainText);
  account->setFont(DialogFont(16, 16));
  account->setStyleSheet(QStringLiteral("color: rgb(53,64,82); background: transparent"));
  account->setText(
      QStringLiteral("%1 @ %2").arg(QString::fromStdString(GetSettingString("Username")),
                                    QString::fromStdString(GetSettingString("CustomerId"))));
  account->move(200, 60);
  account->adjustSize();
}

}  // namespace veltrano::ui
