/*
 * Keeps named per-owner slots as hidden SlotHolder children of the owner, found again by object
 * name. The prompt is held through a QPointer, so the slot reads null as soon as the prompt is
 * deleted. The holder itself is deleted along with its owner.
 */
#include "ui/prompts/PromptSlot.h"

#include <QPointer>

namespace veltrano::ui {

namespace {

// A hidden child of the owner that remembers the prompt; it dies with the owner.
class SlotHolder : public QObject {
 public:
  SlotHolder(QObject* owner, const char* name) : QObject(owner) {
    setObjectName(QString::fromLatin1(name));
  }
  QPointer<QWidget> prompt;
};

// This is a linear scan of the owner's direct children; the dynamic_cast skips any other child
// that happens to carry the same object name.
SlotHolder* FindHolder(const QWidget* owner, const char* name) {
  if (!owner) return nullptr;
  const QString object_name = QString::fromLatin1(name);
  for (QObject* child : owner->children()) {
    auto* holder = dynamic_cast<SlotHolder*>(child);
    if (holder && holder->objectName() == object_name) return holder;
  }
  return nullptr;
}

}  // namespace

QWidget* PromptSlot::Get(const QWidget* owner, const char* name) {
  SlotHolder* holder = FindHolder(owner, name);
  // QPointer::data() is null once the prompt has been destroyed, so a dead prompt reads as an
  // empty slot.
  return holder ? holder->prompt.data() : nullptr;
}

void PromptSlot::Put(QWidget* owner, const char* name, QWidget* prompt) {
  if (!owner) return;
  SlotHolder* holder = FindHolder(owner, name);
  // The holder is created lazily on the first Put, and later Puts reuse it, so through these
  // functions there is one holder per name.
  if (!holder) holder = new SlotHolder(owner, name);
  holder->prompt = prompt;
}

void PromptSlot::Clear(QWidget* owner, const char* name, const QWidget* prompt) {
  SlotHolder* holder = FindHolder(owner, name);
  // A null owner makes FindHolder return null, so this does nothing.
  if (holder && holder->prompt == prompt) holder->prompt = nullptr;
}

}  // namespace veltrano::ui
