// Starting and stopping the simulated programs (zorvik-sim, zorvik-dispatch) for tests: each
// prints one "listening" line when ready and stops cleanly on SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrano::testing {

// Starts args[0] with the rest as its arguments, its standard output on a pipe, and waits up to
// `limit_ms` for its first line, which `line` receives (empty when none came in time). The child
// gets SIGTERM when the test process dies. -1 when it could not be started.
pid_t SpawnAndReadFirstLine(std::vector<std::string> args, int limit_ms, std::string* line);

// SIGTERM, then waits up to `limit_ms`; a child that is still there is killed. True when it
// exited by itself with status 0. `name` is for the message about a child that had to be killed.
bool StopChild(pid_t pid, int limit_ms, const char* name);

}  // namespace veltrano::testing
