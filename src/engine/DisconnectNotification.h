// The "/disconnect" notification: tells the orchestrator that a tunnel ended and why. Its answer
// may report the token as rejected (HTTP 401) or carry a kick-off, and its headers may ask for
// the diagnostic log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

// The "mobileActionLogType" of a disconnect reason: 3 for 2, 5 and 9; 4 for 8; 2 for 6 and 7;
// 1 for every other value.
int32_t ActionLogType(int32_t reason);

// "AuthUrl" up to, not including, its last "/", followed by "/disconnect".
std::string DisconnectUrl(const std::string& auth_url);

// The request body. `customer_id` goes in unquoted, so the caller checks it is a number.
std::string DisconnectBody(const std::string& customer_id, const std::string& serial,
                           int32_t reason);

// Sends the notification for `reason` (a disconnect reason) of a tunnel in `mode`. A 401 answer
// to a user's disconnect (reason 0) or an ordered reconnect (6) is posted to `sink` as WM_USER+3
// with the mapped result code and sets `handled`: the window then ends the session and no
// WM_USER+13 must follow. A kick-off in the answer to a lost tunnel (reason 2, modes 0 and 2)
// rewrites `reason` to 7 and posts WM_USER+6 code 9. Failures are logged, never reported: the
// teardown goes on. `sink` null: no window.
void NotifyDisconnect(int32_t& reason, uint32_t mode, bool& handled, MessageSink* sink);

}  // namespace veltrano
