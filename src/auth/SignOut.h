// Telling the orchestrator that the previous session is over ("/signout").
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// The log type the orchestrator records: 2 when the program's own restart line ("-logout" first)
// carries one of the forced reasons ("-kickoff", "-invalidToken", ...) as a whole word, else 1.
int SignOutLogType(const std::string& command_line);

// Empties "AuthToken" and posts {"mobileActionLogType":N} to "/signout" next to "AuthUrl" with the
// old token. Returns the transport error, or the HTTP status when it is not 200, or 0.
uint32_t SignOut(int log_type);

}  // namespace veltrano
