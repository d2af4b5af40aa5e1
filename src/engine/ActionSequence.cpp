/*
 * Turns the action list of an orchestrator answer into a comma-separated string of single-digit
 * action codes and then hands those codes out one at a time. BuildActionSequence reads the objects
 * that ActionObjects splits out and decides which codes appear and in what order. NextAction
 * consumes that string from the front and looks each code's object up again in the same answer
 * text, so a caller keeps both the string and the answer between calls. ActionReasonText picks the
 * reason member by UI language.
 */
#include "engine/ActionSequence.h"

#include <cstdint>

#include "foundation/JsonText.h"
#include "foundation/NumberedTexts.h"

namespace veltrano {

std::vector<std::string> ActionObjects(const std::string& answer) {
  std::vector<std::string> objects;
  const std::string list = GetJsonObjectListText(answer, "actionDataList");
  size_t start = 0;
  // Example: the list `{"action":1},{"action":4}` splits into `{"action":1` and `,{"action":4`.
  // Trimming the separators and adding "}" gives `{"action":1}` and `{"action":4}`.
  while (start < list.size()) {
    size_t close = list.find('}', start);
    std::string piece =
        list.substr(start, close == std::string::npos ? std::string::npos : close - start);
    start = close == std::string::npos ? list.size() : close + 1;
    const size_t first = piece.find_first_not_of(", \t\r\n");
    // A piece made only of separators, such as whitespace after the last "}", yields no object.
    if (first == std::string::npos) continue;
    objects.push_back(piece.substr(first) + "}");
  }
  return objects;
}

std::string BuildActionSequence(const std::string& answer, bool full) {
  std::string sequence;
  bool reconnect_seen = false;
  bool switch_seen = false;
  bool cancel_seen = false;
  int64_t switch_time = 0;
  int64_t cancel_time = 0;
  for (const std::string& object : ActionObjects(answer)) {
    const int action = GetJsonInt(object, "action", kActionNone);
    // A kick-off discards any codes already collected and ends the reading of the list.
    if (action == kActionKickOff) {
      sequence = "1";
      break;
    }
    if (action == kActionReconnect) {
      sequence = "4";
      reconnect_seen = true;
      continue;
    }
    // Without `full`, or once a reconnect has been seen, a later fetch, switch or cancel adds
    // nothing from here on.
    if (!full || reconnect_seen) continue;
    // Millisecond time stamps do not fit 32 bits: compared as 64-bit values.
    if (action == kActionFetchAddresses) {
      sequence += "2,";
    } else if (action == kActionSwitchMode) {
      switch_seen = true;
      switch_time = GetJsonInt64(object, "timestamp");
    } else if (action == kActionCancelSwitch) {
      cancel_seen = true;
      cancel_time = GetJsonInt64(object, "timestamp");
    }
  }
  if (full) {
    if (switch_seen && cancel_seen) {
      // The later of the two stays in force.
      sequence += cancel_time < switch_time ? "5,3," : "3,5,";
    } else if (switch_seen) {
      sequence += "3,";
    } else if (cancel_seen) {
      sequence += "5,";
    }
  }
  // Only the one trailing separator is removed, so "2,2,3," becomes "2,2,3".
  if (!sequence.empty() && sequence.back() == ',') sequence.pop_back();
  return sequence;
}

NextActionResult NextAction(std::string& sequence, const std::string& answer) {
  NextActionResult result;
  if (sequence.empty()) return result;
  const char first = sequence.front();
  size_t taken = 1;
  // Only one comma is consumed with the code. In "2,,3" the next call meets "," and returns
  // kActionNone, and that character is removed all the same.
  if (sequence.size() > 1 && sequence[1] == ',') taken = 2;
  sequence.erase(0, taken);
  // A non-digit first character is consumed but yields kActionNone with no object.
  if (first < '0' || first > '9') return result;
  result.code = first - '0';
  // The answer is split again on each call. The first object carrying the code wins, so two
  // objects with action 2 both resolve to the first one.
  for (const std::string& object : ActionObjects(answer)) {
    if (GetJsonInt(object, "action", kActionNone) == result.code) {
      result.object = object;
      break;
    }
  }
  return result;
}

std::string ActionReasonText(const std::string& object) {
  return GetJsonString(object, UiLanguage() == kLangChineseSimplified ? "reason_zh" : "reason_en");
}

}  // namespace veltrano
