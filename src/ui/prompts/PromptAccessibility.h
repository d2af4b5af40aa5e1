// What the message bar, the hint bubble and the small message dialogs tell assistive
// technology: each is an alert named by its text, and each is announced when it appears.
#pragma once

namespace veltrano::ui {

// Registers their accessible interfaces (once per process; their constructors call it).
void RegisterPromptAccessibility();

}  // namespace veltrano::ui
