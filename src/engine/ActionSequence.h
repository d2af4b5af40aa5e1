// The orchestrator's action list ("actionDataList" of a heartbeat or disconnect answer) turned
// into the order in which the client carries the actions out.
#pragma once

#include <string>
#include <vector>

namespace veltrano {

enum OrchestratorAction : int {
  kActionNone = -1,
  kActionKickOff = 1,         // end the session, with a reason text
  kActionFetchAddresses = 2,  // fetch addresses to route around the tunnel from "callbackUrl"
  kActionSwitchMode = 3,      // switch connection mode ("timestamp")
  kActionReconnect = 4,       // reconnect, with a reason text
  kActionCancelSwitch = 5,    // cancel a pending mode switch ("timestamp")
};

// The objects of the answer's "actionDataList", split at every "}" (each piece closed with "}"
// again), in list order. Leading separators are dropped.
std::vector<std::string> ActionObjects(const std::string& answer);

// The action codes to carry out, separated by ",". `full` (datapath and intranet modes, the
// disconnect notification) admits 2, 3 and 5; without it only 1 and 4 can occur. A 1 replaces
// everything and stops the reading; a 4 replaces what came before and makes later 2, 3 and 5 be
// ignored. Switch and cancel go last, ordered by their "timestamp" (the older first).
std::string BuildActionSequence(const std::string& answer, bool full);

struct NextActionResult {
  int code = kActionNone;  // kActionNone when the sequence is empty or starts with ","
  std::string object;      // the first action object with that code; empty when none has it
};

// Takes the first code off `sequence` (with a directly following ",") and finds its object.
NextActionResult NextAction(std::string& sequence, const std::string& answer);

// The reason of a kick-off or reconnect in the UI language ("reason_zh" for 2052, else
// "reason_en"); empty when the orchestrator gave none.
std::string ActionReasonText(const std::string& object);

}  // namespace veltrano
