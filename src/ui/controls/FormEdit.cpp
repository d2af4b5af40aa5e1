#include "ui/controls/FormEdit.h"

#include <algorithm>

#include "ui/controls/CImageEdit.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CImageEdit* MakeFormEdit(QWidget* parent, int id, const QString& cue, bool password) {
  auto* edit = new CImageEdit(parent, id);
  edit->setObjectName(QString::number(id));
  edit->icon_present = false;
  edit->text_margin = 10;
  edit->setFont(DialogFont(14, 17));
  edit->SetCueText(cue);
  edit->SetPasswordEdit(password);
  // Never shorter than the cue: a cue cut to the limit would read as typed text.
  edit->setMaxLength(std::max(128, static_cast<int>(cue.size())));
  edit->Refresh();
  return edit;
}

QString EditText(const CImageEdit* edit) { return edit->CueShown() ? QString() : edit->text(); }

}  // namespace veltrano::ui
