// What the drawn controls tell assistive technology (AT-SPI on Linux): role, name, state and
// value. Qt finds an accessible interface by the object's class name; the controls register
// theirs here before the first query (from their constructors), and windows that draw other
// things (the message bars) register their own the same way.
//
// Names come from the control's accessible name when its owner set one, else from what the
// control shows (a button's caption, a check box's label, an edit's cue). A password edit never
// exposes its text, not even its length.
#pragma once

#include <QAccessibleInterface>
#include <QString>

class QWidget;

namespace veltrano::ui {

using AccessibleCreator = QAccessibleInterface* (*)(QObject* object);

// `create` answers for objects whose most derived registered class is `class_name` (the
// meta-object's name, namespace included). Registering a name twice keeps the first.
void RegisterAccessible(const char* class_name, AccessibleCreator create);

// Registers the interfaces of every control of this folder and keeps password edits' text out of
// accessibility events (once per process).
void RegisterControlAccessibility();

// The text of the label whose buddy is `widget` (the check boxes' texts beside them), with
// mnemonic ampersands removed; empty without one.
QString BuddyLabelText(const QWidget* widget);

// Announces `text` from `widget` as an alert (message bars and prompts when they appear).
void AnnounceAlert(QWidget* widget);

}  // namespace veltrano::ui
