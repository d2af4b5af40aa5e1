#include "platform/linux/JournalLog.h"

#include <unistd.h>

namespace veltrano::platform {

void JournalLog(LogPriority priority, const std::string& text) {
  std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">" + text;
  // A line break inside would start a new entry that looks like ours.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace veltrano::platform
