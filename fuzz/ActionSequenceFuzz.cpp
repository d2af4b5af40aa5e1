// The orchestrator's action list turned into the order of actions, and the loop that carries
// them out: it must end, and every action it yields must be one the mode admits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "engine/ActionSequence.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  for (const std::string& object : ActionObjects(answer)) ActionReasonText(object);
  for (bool full : {false, true}) {
    std::string sequence = BuildActionSequence(answer, full);
    for (size_t rounds = 0;; ++rounds) {
      fuzz::Require(rounds <= answer.size() + 1, "the action loop ends", sequence);
      const size_t before = sequence.size();
      const NextActionResult next = NextAction(sequence, answer);
      if (next.code == kActionNone) break;
      fuzz::Require(sequence.size() < before, "each action shortens the sequence");
      const bool admitted =
          next.code == kActionKickOff || next.code == kActionReconnect ||
          (full && (next.code == kActionFetchAddresses || next.code == kActionSwitchMode ||
                    next.code == kActionCancelSwitch));
      fuzz::Require(admitted, "only admitted actions", std::to_string(next.code));
      ActionReasonText(next.object);
    }
  }
  return 0;
}
