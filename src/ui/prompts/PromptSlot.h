// One prompt of a kind per owner window: the owner keeps a named slot with the prompt it shows
// (the message bar, the hint bubble). The slot lives on the owner and empties by itself when the
// prompt is destroyed.
#pragma once

#include <QWidget>

namespace veltrano::ui {

class PromptSlot {
 public:
  // The prompt in `owner`'s slot `name`, null when the slot is empty.
  static QWidget* Get(const QWidget* owner, const char* name);
  // Puts `prompt` into the slot (replacing what it held; the caller closes that first).
  static void Put(QWidget* owner, const char* name, QWidget* prompt);
  // Empties the slot when it still holds `prompt` (a replaced prompt closing late leaves the
  // new one in place).
  static void Clear(QWidget* owner, const char* name, const QWidget* prompt);
};

}  // namespace veltrano::ui
