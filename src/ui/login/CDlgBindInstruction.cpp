/*
 * Lays out the bind instructions in a fixed 420 by 250 dialog: a title, a body text and one OK
 * button with the primary look, which ends the dialog with kResultOk.
 */
#include "ui/login/CDlgBindInstruction.h"

#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CDlgBindInstruction::CDlgBindInstruction(QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(420, 250), parent,
                      true) {
  AddText(1328, UiText(5030), QRect(30, 20, 360, 30), DialogFont(16, 18), colors::kDarkText);
  CVCenterStatic* text =
      AddText(1329, UiText(5031), QRect(30, 54, 360, 130), DialogFont(13, 15), colors::kDarkText);
  // Only the body is set to left alignment; the title keeps the default alignment of its text
  // control.
  text->horizontal_alignment = Qt::AlignLeft;
  AddButton(kResultOk, UiText(576), QRect(160, 198, 100, 34), DialogFont(14, 17))
      ->ApplyPrimaryLook(3);
}

}  // namespace veltrano::ui
