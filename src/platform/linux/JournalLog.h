// The daemons' log: one line per event on standard error, with the syslog priority prefix that
// the journal reads ("<3>" error, "<4>" warning, "<6>" information). Secrets (the session token,
// keys) are never handed to it.
#pragma once

#include <string>

namespace veltrano::platform {

enum class LogPriority { kError = 3, kWarning = 4, kInfo = 6, kDebug = 7 };

void JournalLog(LogPriority priority, const std::string& text);

}  // namespace veltrano::platform
