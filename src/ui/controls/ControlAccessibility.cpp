/*
 * Gives Qt's accessibility framework interfaces for the custom-drawn controls and keeps password
 * text out of accessibility events. RegisterAccessible fills one map from class name to creator
 * and, on its first call, installs Factory, which Qt asks with class names. TextAccessible
 * supplies a read-only text interface over a Shown() string, and the edit, chronometer and
 * static-text interfaces fill that string; the other interfaces report role, name, state and
 * actions directly. RegisterControlAccessibility runs once per process from a control's
 * constructor. It chains FilterSecrets in front of whatever update handler was installed before
 * and registers all eight control interfaces.
 */
#include "ui/controls/ControlAccessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>

#include "foundation/FormatText.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CQrCodeView.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// A function-local static, so the map exists before the first registration whatever order static
// objects are built in; RegisterAccessible writes it and Factory reads it.
QHash<QString, AccessibleCreator>& Creators() {
  static QHash<QString, AccessibleCreator> creators;
  return creators;
}

// Qt calls each installed factory with the object's class name and then with each base class's
// name. An unregistered subclass of a control therefore gets the interface of its nearest
// registered base. Returning null for unknown names or non-widget objects lets Qt go on looking.
QAccessibleInterface* Factory(const QString& class_name, QObject* object) {
  const auto found = Creators().constFind(class_name);
  if (found == Creators().constEnd() || !object || !object->isWidgetType()) return nullptr;
  return (*found)(object);
}

// The owner's name for the control, else `shown` (what the control itself shows).
QString NameOr(const QWidget* widget, const QString& shown) {
  const QString name = widget->accessibleName();
  return name.isEmpty() ? shown : name;
}

// A control whose value is a text: the text interface reads it, nothing can be selected.
class TextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  TextAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  // The text a reader may read (empty where it must not).
  virtual QString Shown() const = 0;

  // Qt reaches the text interface only through interface_cast; without this override the text
  // methods below are never called.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Value) return Shown();
    return QAccessibleWidget::text(type);
  }

  // Nothing is ever selected and the caret stays at 0, so every selection write is ignored.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // Offsets index Shown(): with Shown() "abcd", text(1, 3) returns "bc"; when Shown() is empty
  // every range reads empty.
  QString text(int start, int end) const override { return Shown().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(Shown().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // The whole text forms one run without attributes.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
};

// An edit: its text unless it is a password (never) or shows its cue (the cue is the name).
// Assistive tools may also write it; a text they cannot see can only be replaced as a whole.
class EditAccessible : public TextAccessible, public QAccessibleEditableTextInterface {
 public:
  using TextAccessible::text;
  explicit EditAccessible(CImageEdit* edit) : TextAccessible(edit, QAccessible::EditableText) {}

  // Adds the editable-text interface on top of the text interface the base already exposes.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return TextAccessible::interface_cast(type);
  }
  // Goes through replaceText, so on a secret edit any delete clears the whole field.
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override {
    if (Edit()->isReadOnly()) return;
    // With a typed password the offset cannot be matched against hidden text, so the text goes in
    // at the caret. While the cue shows, replaceText replaces the cue as a whole. A visible text
    // is spliced at the offset.
    if (Secret() && !Edit()->CueShown())
      Edit()->insert(text);  // at the caret the user placed
    else
      replaceText(offset, offset, text);
  }
  void replaceText(int start, int end, const QString& text) override {
    if (Edit()->isReadOnly()) return;
    if (Secret()) {
      Edit()->setText(text);
      return;
    }
    // Example: text "abcdef" and replaceText(2, 4, "X") give "abXef".
    QString now = Edit()->text();
    now.replace(start, end - start, text);
    Edit()->setText(now);
  }

  CImageEdit* Edit() const { return static_cast<CImageEdit*>(widget()); }
  // True for password edits and for any edit showing its cue, so neither the password nor the cue
  // is reported as the edit's content.
  bool Secret() const { return Edit()->PasswordEdit() || Edit()->CueShown(); }
  QString Shown() const override { return Secret() ? QString() : Edit()->text(); }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Editable and read-only are always opposite; a password edit never claims selectable text.
    state.editable = !Edit()->isReadOnly();
    state.readOnly = Edit()->isReadOnly();
    state.passwordEdit = Edit()->PasswordEdit();
    state.selectableText = !Edit()->PasswordEdit();
    return state;
  }
  // The name falls back from the owner's accessible name to the buddy label's text and then to the
  // cue.
  QString text(QAccessible::Text type) const override {
    if (type != QAccessible::Name) return TextAccessible::text(type);
    QString name = Edit()->accessibleName();
    if (name.isEmpty()) name = BuddyLabelText(Edit());
    return name.isEmpty() ? Edit()->CueText() : name;
  }

  // Reports an empty selection (0, 0) for secret edits or when nothing is selected.
  void selection(int, int* start, int* end) const override {
    *start = *end = 0;
    if (Secret() || !Edit()->hasSelectedText()) return;
    *start = Edit()->selectionStart();
    *end = Edit()->selectionEnd();
  }
  int selectionCount() const override { return !Secret() && Edit()->hasSelectedText() ? 1 : 0; }
  void setSelection(int, int start, int end) override {
    // QLineEdit takes a start and a length, hence end - start.
    if (!Secret()) Edit()->setSelection(start, end - start);
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Clears the selection whatever Secret() says.
  void removeSelection(int) override { Edit()->deselect(); }
  int cursorPosition() const override { return Secret() ? 0 : Edit()->cursorPosition(); }
  void setCursorPosition(int position) override {
    if (!Secret()) Edit()->setCursorPosition(position);
  }
  int offsetAtPoint(const QPoint& point) const override {
    // The point arrives in screen coordinates and is mapped into the edit first; secret edits
    // answer -1, no character.
    return Secret() ? -1 : Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
  }
};

class CheckBoxAccessible : public QAccessibleWidget {
 public:
  explicit CheckBoxAccessible(CCustomCheckbox* box)
      : QAccessibleWidget(box, QAccessible::CheckBox) {}

  CCustomCheckbox* Box() const { return static_cast<CCustomCheckbox*>(widget()); }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = Box()->isChecked();
    return state;
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name) return NameOr(Box(), BuddyLabelText(Box()));
    return QAccessibleWidget::text(type);
  }
  // Toggle is listed first; doAction accepts press as well, and both call click() on the box.
  QStringList actionNames() const override {
    return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == toggleAction() || action == pressAction())
      Box()->click();
    else
      QAccessibleWidget::doAction(action);
  }
};

// A link: its caption is the name, the address it opens the description.
class LinkAccessible : public QAccessibleWidget {
 public:
  explicit LinkAccessible(CHyperlink* link) : QAccessibleWidget(link, QAccessible::Link) {}

  CHyperlink* Link() const { return static_cast<CHyperlink*>(widget()); }

  // Traversed mirrors the link's visited flag, which the gallery's visited item sets directly.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.linked = true;
    state.traversed = Link()->visited;
    return state;
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name) return NameOr(Link(), Link()->text());
    // A description set by the owner wins; otherwise the link's url serves as the description.
    if (type == QAccessible::Description) {
      const QString description = QAccessibleWidget::text(type);
      return description.isEmpty() ? Link()->url : description;
    }
    return QAccessibleWidget::text(type);
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == pressAction())
      Link()->click();
    else
      QAccessibleWidget::doAction(action);
  }
};

// The binding's QR code: named for what it binds (issuer and account), never the key.
class QrAccessible : public QAccessibleWidget {
 public:
  explicit QrAccessible(CQrCodeView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}

  // With a label, the name is the label formatted into UiText(5804); without one it is
  // UiText(5808). An accessible name set by the owner replaces either.
  QString text(QAccessible::Text type) const override {
    if (type != QAccessible::Name) return QAccessibleWidget::text(type);
    const QString label = static_cast<CQrCodeView*>(widget())->Label();
    return NameOr(widget(), label.isEmpty()
                                ? UiText(5808)
                                : QString::fromStdString(FormatText(UiText(5804).toStdString(),
                                                                    {label.toStdString()})));
  }
};

class ChronometerAccessible : public TextAccessible {
 public:
  using TextAccessible::text;
  explicit ChronometerAccessible(CChronometer* clock)
      : TextAccessible(clock, QAccessible::StaticText) {}

  // The value is the text the chronometer displays.
  QString Shown() const override { return static_cast<CChronometer*>(widget())->Text(); }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name) return NameOr(widget(), UiText(5805));
    return TextAccessible::text(type);
  }
};

class StaticTextAccessible : public TextAccessible {
 public:
  using TextAccessible::text;
  explicit StaticTextAccessible(CVCenterStatic* label)
      : TextAccessible(label, QAccessible::StaticText) {}

  QString Shown() const override { return static_cast<CVCenterStatic*>(widget())->text(); }
  QString text(QAccessible::Text type) const override {
    // The visible text doubles as the name unless the owner set one.
    if (type == QAccessible::Name) return NameOr(widget(), Shown());
    return TextAccessible::text(type);
  }
};

class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(CGradientProgressCtrl* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  CGradientProgressCtrl* Bar() const { return static_cast<CGradientProgressCtrl*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name) return NameOr(Bar(), UiText(5807));
    if (type == QAccessible::Value) {
      // Value is the position as a whole percentage of the range: Lower 0, Upper 200 and Pos 50
      // give 100 * 50 / 200 = 25, so "25%". The 64-bit multiply keeps large positions from
      // overflowing. An empty or inverted range, such as 0..0, gives no value.
      const int span = Bar()->Upper() - Bar()->Lower();
      if (span <= 0) return {};
      return QStringLiteral("%1%").arg(100LL * (Bar()->Pos() - Bar()->Lower()) / span);
    }
    return QAccessibleWidget::text(type);
  }
  // Raw position and bounds, not the percentage that the Value text shows.
  QVariant currentValue() const override { return Bar()->Pos(); }
  void setCurrentValue(const QVariant&) override {}  // the download moves it, not the user
  QVariant maximumValue() const override { return Bar()->Upper(); }
  QVariant minimumValue() const override { return Bar()->Lower(); }
  QVariant minimumStepSize() const override { return 1; }
};

class SpinnerAccessible : public QAccessibleWidget {
 public:
  explicit SpinnerAccessible(CRotateStatic* spinner)
      : QAccessibleWidget(spinner, QAccessible::Animation) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Busy while the spinner turns.
    state.busy = static_cast<CRotateStatic*>(widget())->Spinning();
    return state;
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name) return NameOr(widget(), UiText(5806));
    return QAccessibleWidget::text(type);
  }
};

// Qt's line edit reports every change of its text with the text itself, a password's too, and
// the platform bridge passes that on to every listener. Those events of password edits stop here.
bool CarriesSecret(const QAccessibleEvent* event) {
  // Only events that carry text or a new value are candidates. Focus, state and every other event
  // pass, as does any event from a non-password edit, including one showing its cue.
  switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::ValueChanged:
      break;
    default:
      return false;
  }
  const auto* edit = qobject_cast<const CImageEdit*>(event->object());
  return edit && edit->PasswordEdit();
}

// The handler that was installed before FilterSecrets; events that pass the filter go to it.
QAccessible::UpdateHandler g_next_handler = nullptr;

void FilterSecrets(QAccessibleEvent* event) {
  if (CarriesSecret(event)) return;
  if (g_next_handler) {
    g_next_handler(event);
    return;
  }
  // No other handler: the platform bridge takes it, reached with this one out of the way.
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  // Reinstalling right away keeps later events filtered; calling updateAccessibility with
  // FilterSecrets still installed would re-enter this function.
  QAccessible::installUpdateHandler(&FilterSecrets);
}

template <typename Interface, typename Control>
QAccessibleInterface* Create(QObject* object) {
  // The cast relies on Factory calling a creator only for widgets whose class name matched the
  // registration.
  return new Interface(static_cast<Control*>(object));
}

}  // namespace

void RegisterAccessible(const char* class_name, AccessibleCreator create) {
  // Installs Factory once, on the first registration of any class, so windows outside this folder
  // can register before or after the controls do.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
  const QString name = QString::fromLatin1(class_name);
  if (!Creators().contains(name)) Creators().insert(name, create);
}

void RegisterControlAccessibility() {
  static const bool registered = [] {
    // Installing returns the previous handler, which becomes the next link in the chain. This runs
    // before any interface is registered.
    g_next_handler = QAccessible::installUpdateHandler(&FilterSecrets);
    RegisterAccessible(CImageEdit::staticMetaObject.className(),
                       &Create<EditAccessible, CImageEdit>);
    RegisterAccessible(CCustomCheckbox::staticMetaObject.className(),
                       &Create<CheckBoxAccessible, CCustomCheckbox>);
    RegisterAccessible(CHyperlink::staticMetaObject.className(),
                       &Create<LinkAccessible, CHyperlink>);
    RegisterAccessible(CQrCodeView::staticMetaObject.className(),
                       &Create<QrAccessible, CQrCodeView>);
    RegisterAccessible(CChronometer::staticMetaObject.className(),
                       &Create<ChronometerAccessible, CChronometer>);
    RegisterAccessible(CVCenterStatic::staticMetaObject.className(),
                       &Create<StaticTextAccessible, CVCenterStatic>);
    RegisterAccessible(CGradientProgressCtrl::staticMetaObject.className(),
                       &Create<ProgressAccessible, CGradientProgressCtrl>);
    RegisterAccessible(CRotateStatic::staticMetaObject.className(),
                       &Create<SpinnerAccessible, CRotateStatic>);
    return true;
  }();
  (void)registered;
}

QString BuddyLabelText(const QWidget* widget) {
  // A null widget or one without a parent has no buddy label.
  const QWidget* parent = widget ? widget->parentWidget() : nullptr;
  if (!parent) return {};
  // Only the parent's direct QLabel children are searched, and the first whose buddy is the widget
  // wins; every '&' is removed, so "&Remember" reads "Remember".
  for (const QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->buddy() == widget) return QString(label->text()).remove(QLatin1Char('&'));
  return {};
}

void AnnounceAlert(QWidget* widget) {
  // The alert goes through the installed update handlers like every other event, so FilterSecrets
  // sees it and passes it on.
  QAccessibleEvent event(widget, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

}  // namespace veltrano::ui
