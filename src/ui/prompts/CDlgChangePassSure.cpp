/*
 * Lays out the password-changed message: one text, which is empty for types 2 and above, and one
 * OK button whose disabled colour stays the accent colour.
 */
#include "ui/prompts/CDlgChangePassSure.h"

#include "ui/controls/CImageButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CDlgChangePassSure::CDlgChangePassSure(int type, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionWindowIcon, QSize(360, 170), parent, true) {
  AddText(1083, type < 2 ? UiText(1247) : QString(), QRect(30, 26, 300, 80), DialogFont(15, 18),
          QColor(52, 58, 64));
  // x 130 centres the 100-wide button in the 360-wide dialog.
  CImageButton* ok =
      AddButton(kResultOk, UiText(576), QRect(130, 118, 100, 34), DialogFont(14, 17));
  ok->ApplyPrimaryLook(3);
  ok->disabled_color = colors::kAccent;
}

}  // namespace veltrano::ui
