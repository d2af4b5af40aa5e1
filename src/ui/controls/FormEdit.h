// The plain form edit of the windows' pages (the login pages, the settings page's password
// change): no icon, the dialog font, the cue as given; and what the user typed into an edit.
#pragma once

#include <QString>

class QWidget;

namespace veltrano::ui {

class CImageEdit;

// A page edit without icon, `id` as its object name; `password` hides the text.
CImageEdit* MakeFormEdit(QWidget* parent, int id, const QString& cue, bool password);

// The text of an edit, empty while it shows its cue.
QString EditText(const CImageEdit* edit);

}  // namespace veltrano::ui
