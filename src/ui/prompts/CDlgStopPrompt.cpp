/*
 * Builds the stop/quit confirmation and the one-button account notice on CMessageDlgBase. Each
 * picks its text by type and places its controls at fixed rectangles in a 360 x 170 dialog. The
 * confirmation has a close box and lets Escape cancel. The notice has neither, so only OK or Enter
 * ends it.
 */
#include "ui/prompts/CDlgStopPrompt.h"

#include "foundation/FormatText.h"
#include "ui/controls/CImageButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

const QColor kTextColor(52, 58, 64);

// Only kQuit has its own text. Any other type, including an out-of-range one, gets the formatted
// disconnect text.
QString PromptText(int type) {
  if (type == CDlgStopPrompt::kQuit) return UiText(1244);
  return QString::fromStdString(FormatText(UiText(238).toStdString(), {"ZORVIK"}));
}

// kKickedOff has no case of its own, so it shares the default text with any unknown type.
uint32_t NoticeTextId(int type) {
  switch (type) {
    case CDlgPasswordResetOk::kPasswordChanged:
      return 5015;
    case CDlgPasswordResetOk::kDirectoryChanged:
      return 5014;
    case CDlgPasswordResetOk::kPasswordReset:
      return 1407;
    case CDlgPasswordResetOk::kChangedAtSignIn:
      return 1638;
    case CDlgPasswordResetOk::kCodeLimit:
      return 1408;
    default:
      return 5013;
  }
}

}  // namespace

CDlgStopPrompt::CDlgStopPrompt(int type, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(360, 170), parent,
                      true),
      type_(type) {
  AddText(kText, PromptText(type), QRect(24, 34, 312, 64), DialogFont(14, 17), kTextColor);
  const QFont button_font = DialogFont(13, 16);
  // Both buttons are 104 wide with a 24 gap between them (168 to 192), leaving 64 on each side of
  // the 360 width.
  AddButton(kResultCancel, UiText(355), QRect(64, 116, 104, 34), button_font)
      ->ApplySecondaryLook(colors::kDarkText, QColor(237, 238, 238), 6);
  AddButton(kResultOk, UiText(354), QRect(192, 116, 104, 34), button_font)->ApplyPrimaryLook(3);
}

CDlgPasswordResetOk::CDlgPasswordResetOk(int type, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionWindowIcon, QSize(360, 170), parent, false) {
  AddText(kText, UiText(NoticeTextId(type)), QRect(24, 30, 312, 68), DialogFont(14, 17),
          kTextColor);
  // 128 + 104 / 2 = 180, which centres the single button in the 360 width.
  AddButton(kResultOk, UiText(354), QRect(128, 116, 104, 34), DialogFont(13, 16))
      ->ApplyPrimaryLook(3);
}

}  // namespace veltrano::ui
