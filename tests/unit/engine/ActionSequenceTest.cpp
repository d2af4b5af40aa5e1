// The orchestrator's action list: which actions run, in which order, and which object each gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ActionSequence.h"
#include "foundation/NumberedTexts.h"

namespace veltrano {
namespace {

// An answer whose "actionDataList" holds the given objects, written compactly as the
// orchestrator does.
std::string Answer(const std::vector<std::string>& objects) {
  // Objects are joined with bare commas, so the list has no spaces.
  std::string list;
  for (const std::string& object : objects) list += (list.empty() ? "" : ",") + object;
  return R"({"code":0,"actionDataList":[)" + list + "]}";
}

struct SequenceCase {
  const char* name;
  std::vector<std::string> objects;
  bool full;
  const char* expected;
};

// BuildActionSequence lists codes as text. Switch (3) and cancel (5) are ordered by 64-bit time
// stamp, oldest first, with cancel last on a tie. A reconnect (4) replaces earlier fetches and
// drops later fetches and switches, but an earlier switch is kept after it and written "43"
// without a comma. A kick-off (1) leaves only itself. When full is false, fetch, switch and cancel
// run nothing.
TEST(ActionSequenceTest, BuildsTheOrderOfExecution) {
  const std::string fetch = R"({"action":2,"callbackUrl":"https://o/cb?x=1"})";
  const std::string kick = R"({"action":1,"reason_en":"bye"})";
  const std::string reconnect = R"({"action":4,"reason_en":"again"})";
  auto switch_at = [](const char* ts) {
    return std::string(R"({"action":3,"timestamp":)") + ts + "}";
  };
  auto cancel_at = [](const char* ts) {
    return std::string(R"({"action":5,"timestamp":)") + ts + "}";
  };

  const SequenceCase cases[] = {
      {"older cancel: the switch runs last",
       {fetch, switch_at("200"), cancel_at("100")},
       true,
       "2,5,3"},
      {"newer cancel runs last", {fetch, switch_at("100"), cancel_at("200")}, true, "2,3,5"},
      {"equal time stamps: cancel last", {switch_at("100"), cancel_at("100")}, true, "3,5"},
      // Millisecond time stamps: clamped to 32 bits both would look equal.
      {"64-bit time stamps", {switch_at("1700000000001"), cancel_at("1700000000000")}, true, "5,3"},
      {"switch alone", {switch_at("5")}, true, "3"},
      {"cancel alone", {cancel_at("5")}, true, "5"},
      {"two fetches", {fetch, fetch}, true, "2,2"},
      {"reconnect replaces a fetch", {fetch, reconnect}, true, "4"},
      {"fetch after a reconnect is ignored", {reconnect, fetch}, true, "4"},
      {"switch before a reconnect follows it", {switch_at("1"), reconnect}, true, "43"},
      {"switch after a reconnect is ignored", {reconnect, switch_at("1")}, true, "4"},
      {"kick-off first", {kick, fetch, reconnect}, true, "1"},
      {"kick-off last", {fetch, reconnect, kick}, true, "1"},
      {"kick-off after a reconnect", {reconnect, kick, reconnect}, true, "1"},
      {"dialer: fetch and switch run nothing", {fetch, switch_at("1"), cancel_at("2")}, false, ""},
      {"dialer: reconnect", {fetch, reconnect}, false, "4"},
      {"dialer: kick-off", {switch_at("1"), kick}, false, "1"},
      {"object without action is skipped", {R"({"reason_en":"x"})", reconnect}, true, "4"},
      {"unknown action is skipped", {R"({"action":9})", fetch}, true, "2"},
      {"empty list", {}, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildActionSequence(Answer(c.objects), c.full), c.expected) << c.name;
  }
  // An answer without actionDataList, and text that is not JSON at all, both give an empty
  // sequence.
  EXPECT_EQ(BuildActionSequence(R"({"code":0})", true), "");
  EXPECT_EQ(BuildActionSequence("", true), "");
}

TEST(ActionSequenceTest, NextActionTakesCodesInTurnWithTheirObjects) {
  const std::string fetch = R"({"action":2,"callbackUrl":"https://o/cb?x=1"})";
  const std::string answer =
      Answer({fetch, R"({"action":3,"timestamp":200})", R"({"action":5,"timestamp":100})"});
  std::string sequence = BuildActionSequence(answer, true);
  ASSERT_EQ(sequence, "2,5,3");

  // NextAction removes the first code and its comma from the sequence in place. It returns that
  // code with the answer's first object carrying the same action.
  NextActionResult next = NextAction(sequence, answer);
  EXPECT_EQ(next.code, kActionFetchAddresses);
  EXPECT_EQ(next.object, fetch);
  EXPECT_EQ(sequence, "5,3");
  next = NextAction(sequence, answer);
  EXPECT_EQ(next.code, kActionCancelSwitch);
  EXPECT_EQ(next.object, R"({"action":5,"timestamp":100})");
  next = NextAction(sequence, answer);
  EXPECT_EQ(next.code, kActionSwitchMode);
  EXPECT_EQ(sequence, "");
  // Once the sequence is empty, every further call returns kActionNone.
  EXPECT_EQ(NextAction(sequence, answer).code, kActionNone);
}

TEST(ActionSequenceTest, NextActionEdgeCases) {
  const std::string answer = Answer({R"({"action":4,"reason_en":"r"})"});
  // "43": the reconnect first, then the switch, which has no object in this answer.
  std::string sequence = "43";
  NextActionResult next = NextAction(sequence, answer);
  EXPECT_EQ(next.code, kActionReconnect);
  EXPECT_EQ(next.object, R"({"action":4,"reason_en":"r"})");
  next = NextAction(sequence, answer);
  EXPECT_EQ(next.code, kActionSwitchMode);
  // A code that has no matching object in the answer still comes back, with an empty object.
  EXPECT_EQ(next.object, "");
  EXPECT_EQ(sequence, "");

  // A separator where a code belongs gives -1 and is consumed.
  sequence = ",4";
  EXPECT_EQ(NextAction(sequence, answer).code, kActionNone);
  EXPECT_EQ(sequence, "4");
  EXPECT_EQ(NextAction(sequence, answer).code, kActionReconnect);
}

TEST(ActionSequenceTest, ReasonFollowsTheUiLanguage) {
  // ActionReasonText picks reason_en or reason_zh by the UI language. A Chinese UI with no
  // reason_zh gives an empty text, not the English one.
  const std::string object =
      R"({"action":1,"reason_en":"Removed by admin","reason_zh":"管理员移除"})";
  SetUiLanguage(1033);
  EXPECT_EQ(ActionReasonText(object), "Removed by admin");
  SetUiLanguage(kLangChineseSimplified);
  EXPECT_EQ(ActionReasonText(object), "管理员移除");
  EXPECT_EQ(ActionReasonText(R"({"action":1,"reason_en":"only English"})"), "");
  // The language is reset so that later tests start from the same state.
  SetUiLanguage(0);
}

}  // namespace
}  // namespace veltrano
