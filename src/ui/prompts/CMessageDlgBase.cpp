/*
 * Sets up what every message dialog shares: accessibility registration, no dragging, modality and
 * a fixed size. AddButton and AddText create children named "button-<id>" and "text-<id>", which
 * Button and TextControl look up again by name. Every way of closing goes through done() with a
 * button id as the result. Cancel and the close button reach done(2) through reject.
 */
#include "ui/prompts/CMessageDlgBase.h"

#include <QKeyEvent>

#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/controls/ControlAccessibility.h"
#include "ui/prompts/PromptAccessibility.h"
#include "ui/skin/CCaptionButton.h"

namespace veltrano::ui {

CMessageDlgBase::CMessageDlgBase(int template_id, uint32_t caption_flags, const QSize& size,
                                 QWidget* parent, bool escape_closes)
    : CSkinDialog(template_id, kSkinForm, caption_flags, parent), escape_closes_(escape_closes) {
  RegisterPromptAccessibility();
  SetDraggable(false);
  setModal(true);
  setFixedSize(size);
}

// findChild searches all descendants by name. With two buttons of the same id, only one of them is
// returned.
CImageButton* CMessageDlgBase::Button(int id) const {
  return findChild<CImageButton*>(QStringLiteral("button-%1").arg(id));
}

CVCenterStatic* CMessageDlgBase::TextControl(int id) const {
  return findChild<CVCenterStatic*>(QStringLiteral("text-%1").arg(id));
}

CImageButton* CMessageDlgBase::AddButton(int id, const QString& caption, const QRect& rect,
                                         const QFont& font) {
  auto* button = new CImageButton(caption, this, id);
  button->setObjectName(QStringLiteral("button-%1").arg(id));
  button->setGeometry(rect);
  button->setFont(font);
  // The command id becomes the result. Cancel goes through reject() so a subclass override still
  // runs; OK ends with done(1).
  connect(button, &CImageButton::commandTriggered, this, [this](int command) {
    if (command == kResultCancel)
      reject();
    else
      done(command);
  });
  return button;
}

CVCenterStatic* CMessageDlgBase::AddText(int id, const QString& text, const QRect& rect,
                                         const QFont& font, const QColor& color) {
  auto* control = new CVCenterStatic(text, this);
  control->setObjectName(QStringLiteral("text-%1").arg(id));
  control->setGeometry(rect);
  control->setFont(font);
  control->text_color = color;
  control->horizontal_alignment = Qt::AlignHCenter;
  return control;
}

// QDialog::reject would end with 0. Routing it through done keeps every cancel path at result 2.
void CMessageDlgBase::reject() { done(kResultCancel); }

void CMessageDlgBase::showEvent(QShowEvent* event) {
  CSkinDialog::showEvent(event);
  AnnounceAlert(this);
}

void CMessageDlgBase::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      event->accept();
      // Enter presses the focused push button (a caption button too), else OK.
      QAbstractButton* focused = qobject_cast<CImageButton*>(focusWidget());
      if (!focused) focused = qobject_cast<CCaptionButton*>(focusWidget());
      if (focused && focused->parentWidget() == this && focused->isEnabled())
        focused->click();
      else
        done(kResultOk);
      return;
    }
    // Escape is always consumed here, so it never reaches the base class's own reject. When
    // escape_closes_ is false it does nothing.
    case Qt::Key_Escape:
      event->accept();
      if (escape_closes_) reject();
      return;
    default:
      CSkinDialog::keyPressEvent(event);
  }
}

}  // namespace veltrano::ui
