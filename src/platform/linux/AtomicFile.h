// Writing a whole file so that a reader sees the old text or the new one, never half of it.
#pragma once

#include <sys/types.h>

#include <string>

namespace veltrano::platform {

// Writes `text` to `path` through a temporary file beside it (`mode`, never through a link),
// synced, then renamed over `path`. 0 or the errno value of what failed.
int WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0600);

}  // namespace veltrano::platform
