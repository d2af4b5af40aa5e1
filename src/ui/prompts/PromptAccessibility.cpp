/*
 * Exposes the message bar, the hint bubble and the message dialogs to assistive technology as
 * alert messages. Each class is registered with a factory, CreateAlert bound to a text extractor.
 * Its AlertAccessible asks that extractor for the name only when the widget has no accessible name
 * of its own. Registration happens once per process, and the control registrations are made inside
 * the same block first.
 */
#include "ui/prompts/PromptAccessibility.h"

#include <QAccessibleWidget>

#include "ui/controls/CVCenterStatic.h"
#include "ui/controls/ControlAccessibility.h"
#include "ui/prompts/CCusToolTip.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

namespace {

// An alert whose name is what it says; the owner may name it otherwise.
class AlertAccessible : public QAccessibleWidget {
 public:
  AlertAccessible(QWidget* widget, QString (*said)(const QWidget*))
      : QAccessibleWidget(widget, QAccessible::AlertMessage), said_(said) {}

  QString text(QAccessible::Text type) const override {
    // Only the Name role is replaced; every other role is answered by QAccessibleWidget as usual.
    if (type != QAccessible::Name) return QAccessibleWidget::text(type);
    const QString name = widget()->accessibleName();
    return name.isEmpty() ? said_(widget()) : name;
  }

 private:
  QString (*said_)(const QWidget*);
};

QString BarText(const QWidget* widget) { return static_cast<const CDlgTopPrompt*>(widget)->Text(); }

QString BubbleText(const QWidget* widget) {
  // The wrapped text carries line breaks, which become spaces so the name reads as one line:
  // "Saved\nto disk" gives "Saved to disk".
  return static_cast<const CCusToolTip*>(widget)->WrappedText().replace(QLatin1Char('\n'),
                                                                        QLatin1Char(' '));
}

// A message dialog says its text controls, top to bottom.
QString DialogText(const QWidget* widget) {
  QList<CVCenterStatic*> texts = widget->findChildren<CVCenterStatic*>();
  // findChildren returns the labels in object-tree order, not screen order; sorting by y gives the
  // top-to-bottom reading.
  std::sort(texts.begin(), texts.end(),
            [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
  QStringList said;
  for (const CVCenterStatic* text : texts)
    if (text->isVisibleTo(widget) && !text->text().isEmpty())
      said.push_back(QString(text->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
  return said.join(QLatin1Char(' '));
}

// The extractor is a template argument, so each kind of prompt gets its own plain factory function
// that takes only the object.
template <QString (*Said)(const QWidget*)>
QAccessibleInterface* CreateAlert(QObject* object) {
  return new AlertAccessible(static_cast<QWidget*>(object), Said);
}

}  // namespace

void RegisterPromptAccessibility() {
  // A function-local static initialised by a lambda runs the block exactly once, even when several
  // constructors call this concurrently.
  static const bool registered = [] {
    RegisterControlAccessibility();
    RegisterAccessible(CDlgTopPrompt::staticMetaObject.className(), &CreateAlert<BarText>);
    RegisterAccessible(CCusToolTip::staticMetaObject.className(), &CreateAlert<BubbleText>);
    RegisterAccessible(CMessageDlgBase::staticMetaObject.className(), &CreateAlert<DialogText>);
    return true;
  }();
  (void)registered;
}

}  // namespace veltrano::ui
