/*
 * Asks whether to run an automatic fix for an error code. The text is chosen from the code and
 * whether the system is Windows major version 6. The TLS fix runs when the first answer is OK for
 * the TLS code, and changed_ keeps what ApplyTlsFix returned.
 */
#include "ui/prompts/CDlgFixAuto.h"

#include "diagnostics/TlsCheck.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

const QColor kTextColor(52, 58, 64);

}  // namespace

QString CDlgFixAuto::PromptText(uint32_t code) {
  const FixPromptText text = FixPromptTextFor(code, IsWindowsMajor6());
  // Texts flagged with_code have the code formatted into them.
  if (!text.with_code) return UiText(text.text_id);
  return QString::fromStdString(FormatText(UiText(text.text_id).toStdString(), {code}));
}

CDlgFixAuto::CDlgFixAuto(uint32_t code, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(420, 180), parent,
                      true),
      code_(code) {
  setObjectName(QString::number(kTemplateId));
  AddText(kText, PromptText(code), QRect(24, 34, 372, 74), DialogFont(14, 17), kTextColor);
  const QFont button_font = DialogFont(13, 16);
  AddButton(kResultCancel, UiText(192), QRect(94, 126, 104, 34), button_font)
      ->ApplySecondaryLook(colors::kDarkText, QColor(237, 238, 238), 6);
  AddButton(kResultOk, UiText(354), QRect(222, 126, 104, 34), button_font)->ApplyPrimaryLook(3);
}

void CDlgFixAuto::done(int result) {
  // The fix runs once, on the answer that closes the prompt.
  if (!answered_ && result == kResultOk && code_ == kFixCodeTls) changed_ = ApplyTlsFix();
  // answered_ is set on every result, so a later done() with OK cannot run the fix again.
  answered_ = true;
  CMessageDlgBase::done(result);
}

}  // namespace veltrano::ui
