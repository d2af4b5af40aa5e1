// Runs a shell script of the program's own as the calling user: /bin/sh with the script and its
// arguments as an argument vector, never a command line.
#pragma once

#include <string>
#include <vector>

#include "platform/HResults.h"

namespace veltrano::platform {

// Through the platform's process launcher, at most 60 s. A script that is not an absolute path to
// a regular file answers kHrFileNotFound; a non-zero exit status kHrFail.
HResult RunShellScript(const std::string& script, const std::vector<std::string>& arguments);

}  // namespace veltrano::platform
