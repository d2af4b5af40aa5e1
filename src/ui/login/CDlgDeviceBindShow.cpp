/*
 * Builds the unbound-device notice from fixed rectangles: an explanation, one line each for the
 * account and the device ID, and Cancel and Copy buttons. The two values are also kept in members,
 * so done can copy them when the dialog ends with OK.
 */
#include "ui/login/CDlgDeviceBindShow.h"

#include <QClipboard>
#include <QGuiApplication>

#include "foundation/Logging.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/login/LoginPageParts.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 240;

}  // namespace

CDlgDeviceBindShow::CDlgDeviceBindShow(const QString& account_name, const QString& device_id,
                                       QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(kWidth, kHeight),
                      parent, true),
      account_name_(account_name),
      device_id_(device_id) {
  const QFont font = DialogFont(14, 16);
  AddText(kText, UiText(1317), QRect(30, 20, kWidth - 60, 64), font, colors::kDarkText);
  for (auto [id, label, value, top] : {std::tuple{kAccountLine, 164u, account_name, 92},
                                       std::tuple{kDeviceLine, 1318u, device_id, 122}}) {
    CVCenterStatic* line =
        AddText(id, QStringLiteral("%1: %2").arg(UiText(label), value),
                QRect(30, top, kWidth - 60, 26), DialogFont(13, 15), kPageGreyText);
    line->horizontal_alignment = Qt::AlignLeft;
  }
  const QFont button_font = DialogFont(14, 16);
  AddButton(kResultCancel, UiText(192), QRect(90, 178, 110, 36), button_font)
      ->ApplySecondaryLook(colors::kDarkText, QColor(237, 238, 238), 6);
  AddButton(kResultOk, UiText(1319), QRect(220, 178, 110, 36), button_font)->ApplyPrimaryLook(3);
}

void CDlgDeviceBindShow::done(int result) {
  // OK (the button or Enter) copies before it closes.
  if (result == kResultOk) {
    // Without a clipboard the copy is only logged, and the dialog still closes with OK.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
      clipboard->setText(ClipboardText());
    else
      WriteLog("Can not open the Clipboard, error code=0", kLogError);
  }
  CMessageDlgBase::done(result);
}

// Each value is followed by CRLF, so account "a" and device "d" give "a\r\nd\r\n".
QString CDlgDeviceBindShow::ClipboardText() const {
  return QStringLiteral("%1\r\n%2\r\n").arg(account_name_, device_id_);
}

}  // namespace veltrano::ui
