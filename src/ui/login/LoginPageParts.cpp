/*
 * Builds the login pages' shared widgets and switches a primary button between its busy, usable
 * and disabled looks. Each factory gives its widget the numeric id as object name. A failed image
 * load is logged, and the widget stays without its picture. SetButtonBusy marks busy by adding
 * "..." to the caption and strips it on release, so repeated calls in one state change the caption
 * only once.
 */
#include "ui/login/LoginPageParts.h"

#include "foundation/Logging.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/PlainText.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/ScaleIndex.h"

namespace veltrano::ui {

namespace {

// Id tables handed to CImageResource::LoadScaled together with the widget's device pixel ratio.
constexpr int kBackArrow[5] = {493, 496, 494, 497, 495};
constexpr int kFieldWarning[5] = {582, 585, 583, 586, 584};

}  // namespace

QFont PageTitleFont() {
  QFont font = DialogFont(16, 18);
  // Chinese text gets Medium weight, other languages DemiBold.
  font.setWeight(ChineseUi() ? QFont::Medium : QFont::DemiBold);
  return font;
}

QLabel* MakePageLabel(QWidget* parent, int id, const QString& text, const QFont& font,
                      const QColor& color, Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::number(id));
  ShowAsPlainText(label);
  label->setFont(font);
  label->setAlignment(alignment);
  label->setText(text);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

CImageButton* MakeBackButton(QWidget* parent, int id) {
  auto* back = new CImageButton(UiText(1333), parent, id);
  back->setObjectName(QString::number(id));
  back->setFont(DialogFont(13, 14));
  back->custom_text_color = true;
  back->text_color = colors::kDarkText;
  back->center_text = false;
  back->text_offset = QPoint(18, 0);
  back->setFocusPolicy(Qt::NoFocus);
  back->resize(90, 26);
  // Icon placement is set before AddIconImage. If loading throws, the button keeps its text at the
  // 18 px offset without the arrow.
  try {
    back->keep_geometry = true;
    back->image_size = QSize(6, 11);
    back->image_position = QPoint(4, 7);
    back->AddIconImage(CImageResource::LoadScaled(kBackArrow, parent->devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Back arrow");
  }
  return back;
}

CImageButton* MakePrimaryButton(QWidget* parent, int id, const QString& caption) {
  auto* button = new CImageButton(caption, parent, id);
  button->setObjectName(QString::number(id));
  button->setFont(DialogFont(16, 17));
  button->ApplyPrimaryLook();
  return button;
}

CHyperlink* MakePageLink(QWidget* parent, int id, const QString& caption, const QFont& font) {
  auto* link = new CHyperlink(caption, parent, id);
  link->setObjectName(QString::number(id));
  link->setFont(font);
  link->normal_color = link->visited_color = colors::kAccent;
  link->hover_color = QColor(0, 160, 154);
  link->alignment = CHyperlink::kAlignCenter;
  return link;
}

QLabel* MakeFieldWarning(QWidget* parent, int id) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(QString::number(id));
  picture->resize(16, 16);
  try {
    picture->setPixmap(CImageResource::ForScale(
        CImageResource::LoadScaled(kFieldWarning, parent->devicePixelRatioF()),
        parent->devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Field warning picture");
  }
  picture->setScaledContents(true);
  picture->hide();
  return picture;
}

void SetButtonBusy(CImageButton* button, bool busy) {
  QString caption = button->text();
  // Busy means disabled, filled flat with kBusyButtonColor and captioned with "..."; for example,
  // "Sign in" becomes "Sign in..." and goes back to "Sign in" on release.
  if (busy) {
    button->setEnabled(false);
    button->gradient_fill = false;
    button->gradient_when_disabled = false;
    button->disabled_color = kBusyButtonColor;
    button->border_color = kBusyButtonColor;
    if (!caption.endsWith(QLatin1String("..."))) button->setText(caption + QStringLiteral("..."));
  } else {
    if (caption.endsWith(QLatin1String("..."))) button->setText(caption.chopped(3));
    // The release path reapplies the primary look with the button's existing corner diameter.
    button->ApplyPrimaryLook(button->corner_diameter);
    button->setEnabled(true);
  }
  button->update();
}

void SetButtonUsable(CImageButton* button, bool usable) {
  // Unlike SetButtonBusy, this leaves the caption unchanged.
  if (usable)
    button->ApplyPrimaryLook(button->corner_diameter);
  else
    button->ApplyDisabledPrimaryLook();
  button->setEnabled(usable);
}

}  // namespace veltrano::ui
