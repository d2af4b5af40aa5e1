// The daemon's log (platform/linux/JournalLog.h).
#pragma once

#include "platform/linux/JournalLog.h"

namespace veltrano::helper {

using platform::LogPriority;

inline void Log(LogPriority priority, const std::string& text) {
  platform::JournalLog(priority, text);
}

}  // namespace veltrano::helper
