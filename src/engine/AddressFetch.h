// Action 2 of the orchestrator: fetch a list of addresses that must bypass the tunnel from the
// action's "callbackUrl", route them through the client's adapter and acknowledge.
#pragma once

#include <string>

namespace veltrano {

// Time-outs of the callback requests (connect and receive).
inline constexpr uint32_t kCallbackTimeoutMs = 4000;

// Runs the fetch for one action object with the heartbeat's header values. Only while pop routes
// are enabled, and only for a "callbackUrl" on the orchestrator's own scheme and host: the
// request carries the session token. True when the routes were added and the acknowledgement
// was answered with 200.
bool FetchBypassAddresses(const std::string& action_object, const std::string& customer_id,
                          const std::string& token);

// "callbackUrl" cut before its first "?" (the whole URL when it has none): where the fetch is
// acknowledged.
std::string CallbackAckUrl(const std::string& callback_url);

// Whether `url` has the scheme and host of the orchestrator's "AuthUrl" (compared without case).
bool IsOrchestratorUrl(const std::string& url);

}  // namespace veltrano
