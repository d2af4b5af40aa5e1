// What the main window shows for a failure that has no text of its own: a connect result
// without a row of its own, and a password change of the settings page that failed without the
// orchestrator's text.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/FormatText.h"

namespace veltrano::ui {

// Numbered text `id` of the interface language, formatted with `args`.
QString Formatted(uint32_t id, std::initializer_list<FormatArg> args);

// Text 219 with the code, followed by `detail`; without a detail the sentence ends at the code
// instead of a colon with nothing after it.
QString FailureWithDetail(uint32_t code, const std::string& detail);

// A connect result without a row of its own: the worker's text when it sent one; otherwise text
// 219 with the dialer's message (codes 600-956) or the system's, and `counts_as_failed` is set
// (the attempt reports "connectPopFailed").
QString GenericFailureText(uint32_t code, const std::string& text, bool* counts_as_failed);

// A failed password change of the settings page without the orchestrator's text: 1238 for "no
// notice" (4000), 1352 for 12002 and 12029, 1364 for 12007, else text 410 with the code.
QString SettingsPasswordFailureText(uint32_t code);

}  // namespace veltrano::ui
