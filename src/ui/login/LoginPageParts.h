// The pieces the login window's pages are made of: plain labels, the back arrow, the teal
// primary button with its busy look, links and the warning picture of a refused field (the form
// edits are in controls/FormEdit.h). Every piece takes its control ID as object name (tests and
// the gallery find it so).
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

class CHyperlink;
class CImageButton;

// The pages sit in the login window below its header: left and right 2, top 101, bottom 10.
inline constexpr int kLoginPageTop = 101;
inline constexpr int kLoginPageMargin = 2;
inline constexpr int kLoginPageBottom = 10;
// Busy look of a primary button.
inline const QColor kBusyButtonColor{212, 223, 235};
// Grey of secondary texts.
inline const QColor kPageGreyText{127, 143, 164};

// Page titles: semi-bold 16 (English), medium 18 (Chinese).
QFont PageTitleFont();

QLabel* MakePageLabel(QWidget* parent, int id, const QString& text, const QFont& font,
                      const QColor& color, Qt::Alignment alignment = Qt::AlignCenter);
// The back arrow (pictures 493-497 by scale) followed by "Back".
CImageButton* MakeBackButton(QWidget* parent, int id);
CImageButton* MakePrimaryButton(QWidget* parent, int id, const QString& caption);
CHyperlink* MakePageLink(QWidget* parent, int id, const QString& caption, const QFont& font);
// The warning picture beside a refused field (582-586 by scale), hidden.
QLabel* MakeFieldWarning(QWidget* parent, int id);

// Busy: disabled, grey-blue, caption followed by "..."; not busy: the normal teal look.
void SetButtonBusy(CImageButton* button, bool busy);
// Usable: the teal look; not usable: the light teal look, disabled.
void SetButtonUsable(CImageButton* button, bool usable);

}  // namespace veltrano::ui
