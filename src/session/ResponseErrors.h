// Turning a failed orchestrator answer or a transport error into the text shown to the user.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// "code text" for an error answer, or empty. A 401 answer may carry a reason keyword instead of
// its text: "ChangePass", "OrchKickOff", "LdapConfigChange" or "BindDevice".
std::string ResponseErrorText(const std::string& answer);

// The answer's code is one of the "client version too low" codes.
bool IsVersionTooLowCode(const std::string& answer);

// Text for a transport error (time-out, name not resolved, cannot connect, or the code).
std::string NetworkErrorText(uint32_t error);

}  // namespace veltrano
