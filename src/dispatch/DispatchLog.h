// The datapath's log (platform/linux/JournalLog.h).
#pragma once

#include "platform/linux/JournalLog.h"

namespace veltrano::dispatch {

using platform::LogPriority;

inline void Log(LogPriority priority, const std::string& text) {
  platform::JournalLog(priority, text);
}

}  // namespace veltrano::dispatch
