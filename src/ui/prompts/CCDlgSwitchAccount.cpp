/*
 * Lays out the switch-account question: two text lines, then Cancel and OK side by side. The fonts
 * depend on the UI language.
 */
#include "ui/prompts/CCDlgSwitchAccount.h"

#include "ui/controls/CImageButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// A Chinese UI uses the Weiruan Yahei face at the larger height; any other language uses the
// dialog face.
QFont SwitchFont(int en_height, int zh_height) {
  return ChineseUi() ? UiFont(FontFace::kWeiRuanYaHei, zh_height)
                     : UiFont(FontFace::kDialog, en_height);
}

}  // namespace

CCDlgSwitchAccount::CCDlgSwitchAccount(QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(360, 180), parent,
                      true) {
  const QColor text_color(52, 58, 64);
  const QFont text_font = SwitchFont(14, 17);
  AddText(1093, UiText(1245), QRect(30, 34, 300, 28), text_font, text_color);
  AddText(1094, UiText(1246), QRect(30, 62, 300, 48), text_font, text_color);
  const QFont button_font = SwitchFont(13, 16);
  // Cancel answers kResultCancel and OK answers kResultOk. Buttons at x 64 and x 192, each 104
  // wide, leave a 24-pixel gap and a 64-pixel margin on each side of the 360-wide dialog.
  AddButton(kResultCancel, UiText(355), QRect(64, 126, 104, 34), button_font)
      ->ApplySecondaryLook(colors::kDarkText, QColor(237, 238, 238), 6);
  AddButton(kResultOk, UiText(354), QRect(192, 126, 104, 34), button_font)->ApplyPrimaryLook(3);
}

}  // namespace veltrano::ui
