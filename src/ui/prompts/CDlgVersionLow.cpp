/*
 * Lays out the version prompt: the caller's text in a fixed 380 x 190 dialog above one OK button
 * centred at 140 + 100 / 2 = 190. escape_closes is false.
 */
#include "ui/prompts/CDlgVersionLow.h"

#include "ui/controls/CImageButton.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CDlgVersionLow::CDlgVersionLow(const QString& text, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(380, 190), parent,
                      false) {
  AddText(1083, text, QRect(30, 34, 320, 88), DialogFont(14, 17), colors::kDarkText);
  AddButton(kResultOk, UiText(1370), QRect(140, 136, 100, 34), DialogFont(15, 18))
      ->ApplyPrimaryLook(5);
}

}  // namespace veltrano::ui
