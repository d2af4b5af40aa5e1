// For a forked child that must not outlive its parent (a daemon's datapath, the datapath's
// engine): called in the child before exec.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace veltrano::platform {

// SIGTERM reaches the child when `parent` ends; a child whose parent already ended exits at once
// (status 127). Signal masks inherited from the parent are cleared.
void BecomeDependentChild(pid_t parent);

// Ends our child `pid`: SIGTERM, at most `grace` for it to go, then SIGKILL; reaps it.
void EndChild(pid_t pid, std::chrono::milliseconds grace);

}  // namespace veltrano::platform
