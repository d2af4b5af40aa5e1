#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "engine/EngineState.h"
#include "engine/ProcessCompliance.h"
#include "foundation/SettingsStore.h"
#include "platform/ProcessList.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using testing::IsolatedFoundation;
using testing::RecordingSink;
using testing::ScopedPlatform;

// The running processes, as the test says; `readable` false is a snapshot that failed.
class FakeProcessList : public platform::ProcessList {
 public:
  FakeProcessList(std::vector<std::string> names = {}, bool readable = true)
      : names_(std::move(names)), readable_(readable) {}
  bool RunningProcessNames(std::vector<std::string>& names) override {
    std::lock_guard lock(mutex_);
    names = names_;
    return readable_;
  }
  void Set(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  bool readable_;
};

enum Outcome { kSatisfied, kNotSatisfied, kInvalid };

struct Case {
  std::string expression;
  std::vector<std::string> running;
  Outcome outcome;
  std::string missing = {};
};

void Check(const Case& c, bool readable = true) {
  SCOPED_TRACE("expression '" + c.expression + "'");
  FakeProcessList processes(c.running, readable);
  ProcessEvaluation result = EvaluateProcessExpression(c.expression, processes);
  EXPECT_EQ(result.invalid, c.outcome == kInvalid);
  EXPECT_EQ(result.satisfied, c.outcome == kSatisfied);
  if (c.outcome == kNotSatisfied) {
    EXPECT_EQ(result.missing, c.missing);
  }
}

TEST(ProcessExpressionTest, EvaluatesAgainstTheRunningProcesses) {
  const Case cases[] = {
      // "&&" binds tighter than "||"; both are left-associative.
      {"a.exe&&b.exe||c.exe", {"c.exe"}, kSatisfied},
      {"a.exe&&b.exe||c.exe", {"a.exe"}, kNotSatisfied, "c.exe"},
      {"a.exe||b.exe&&c.exe", {"a.exe"}, kSatisfied},
      {"a.exe||b.exe&&c.exe", {"b.exe"}, kNotSatisfied, "a.exe"},
      {"a.exe&&b.exe&&c.exe", {"a.exe", "b.exe"}, kNotSatisfied, "c.exe"},
      {"a.exe&&(b.exe||c.exe)", {"a.exe", "c.exe"}, kSatisfied},
      {"a.exe&&(b.exe||c.exe)", {"b.exe"}, kNotSatisfied, "a.exe"},
      {"((((a.exe))))&&b.exe", {"a.exe", "b.exe"}, kSatisfied},
      // The right operand is tested first and names the missing process.
      {"a.exe&&b.exe", {}, kNotSatisfied, "b.exe"},
      {"a.exe||b.exe", {}, kNotSatisfied, "a.exe"},
      // Operands of several names; no operator at all.
      {"a.exe,b.exe", {"b.exe"}, kSatisfied},
      {"a.exe,b.exe", {}, kNotSatisfied, "a.exe,b.exe"},
      {"x.exe, y.exe&&z.exe", {"y.exe", "z.exe"}, kSatisfied},
      {"x.exe, y.exe&&z.exe", {"z.exe"}, kNotSatisfied, "x.exe, y.exe"},
      // Case and surrounding spaces do not matter.
      {"  Agent.EXE && ( av.exe || EDR.exe ) ", {"agent.exe", "edr.EXE"}, kSatisfied},
      {"Agent.EXE", {"AGENT.exe"}, kSatisfied},
      // A process that happens to be called "1" or "0" is a name like any other.
      {"1&&a.exe", {"a.exe"}, kNotSatisfied, "1"},
      {"0||a.exe", {"0"}, kSatisfied},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ProcessExpressionTest, MalformedExpressionsAreInvalid) {
  const std::vector<std::string> running = {"a.exe", "b.exe", "c.exe"};
  const char* malformed[] = {
      "a.exe&b.exe",
      "a.exe|b.exe",
      "a.exe&&&b.exe",
      "a.exe&&&&b.exe",
      "C:\\agent\\a.exe",
      "c:a.exe",
      "dir/a.exe",
      "a.exe\"&&b",
      "a?.exe",
      "<a.exe>",
      "*.exe",
      "(a.exe&&b.exe",
      "a.exe&&b.exe)",
      "a.exe&&",
      "&&a.exe",
      "||",
      "a.exe||",
      "a.exe&&()",
      "()&&a.exe",
      "a.exe(b.exe)&&c.exe",
      ")a.exe&&b.exe(",
      "a.exe&&(b.exe||(c.exe)",
      "a.exe&& &&b.exe",
  };
  for (const char* expression : malformed) Check({expression, running, kInvalid});
}

TEST(ProcessExpressionTest, LengthAndNestingAreBounded) {
  auto nested = [](size_t depth) {
    return std::string(depth, '(') + "a.exe" + std::string(depth, ')') + "&&b.exe";
  };
  const std::vector<std::string> running = {"a.exe", "b.exe"};
  Check({nested(kMaxProcessExpressionNesting), running, kSatisfied});
  Check({nested(kMaxProcessExpressionNesting + 1), running, kInvalid});
  Check({nested(100000), running, kInvalid});

  std::string chain = "a.exe";
  while (chain.size() + 7 <= kMaxProcessExpressionBytes) chain += "&&b.exe";
  Check({chain, running, kSatisfied});
  Check({chain + "&&b.exe", running, kInvalid});
}

TEST(ProcessExpressionTest, AnUnreadableProcessListFailsEveryName) {
  Check({"a.exe||b.exe", {"a.exe", "b.exe"}, kNotSatisfied, "a.exe"}, false);
  Check({"a.exe", {"a.exe"}, kNotSatisfied, "a.exe"}, false);
}

// ---- The requirement in the settings and the check thread. ----

class ProcessComplianceTest : public ::testing::Test {
 protected:
  ProcessComplianceTest() : scope_(Facilities()) {
    previous_ = SetProcessCheckConfig({10ms, &stop_});
  }
  ~ProcessComplianceTest() override {
    EXPECT_TRUE(StopProcessCheckThread(5s));
    SetProcessCheckConfig(previous_);
  }

  platform::Platform Facilities() {
    platform::Platform p;
    p.process_list = &processes_;
    p.windows_facts = &windows_;  // Windows 10 Professional, 64-bit
    return p;
  }

  std::vector<uint64_t> Posted() const {
    std::vector<uint64_t> codes;
    for (const auto& entry : sink_.Entries()) {
      EXPECT_EQ(entry.message.id, kWmConnectResult);
      codes.push_back(entry.message.wparam);
    }
    return codes;
  }

  static std::string Answer(const std::string& expression, const std::string& list) {
    return R"({"code":0,"windowsProcessNameExpression":")" + expression +
           R"(","windowsVersionList":)" + list + "}";
  }

  template <class Pred>
  static bool WaitUntil(Pred done) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
      if (done()) return true;
    return done();
  }

  IsolatedFoundation foundation_;
  FakeProcessList processes_;
  platform::StandinWindowsFacts windows_;
  RecordingSink sink_;
  EngineEvent stop_{EngineEvent::Kind::AutoReset};
  ProcessCheckConfig previous_;
  ScopedPlatform scope_;
};

TEST_F(ProcessComplianceTest, CheckLoopReportsTheFirstViolation) {
  struct LoopCase {
    std::string expression;
    uint64_t code;
    std::string missing;
  };
  for (const LoopCase& c : {LoopCase{"agent.exe&&edr.exe", kResultProcessMissing, "edr.exe"},
                            LoopCase{"agent.exe&edr.exe", kResultProcessExpressionInvalid, ""}}) {
    SCOPED_TRACE(c.expression);
    RecordingSink sink;
    processes_.Set({"agent.exe"});
    ASSERT_TRUE(SetSettingString("ProcessList", c.expression));
    EXPECT_EQ(ProcessCheckLoop(&sink, stop_, 10ms), 1u);
    ASSERT_EQ(sink.Entries().size(), 1u);
    EXPECT_EQ(sink.Entries()[0].message.id, kWmConnectResult);
    EXPECT_EQ(sink.Entries()[0].message.wparam, c.code);
    EXPECT_EQ(MissingProcessNames(), c.missing);
  }
}

TEST_F(ProcessComplianceTest, CheckLoopKeepsCheckingUntilStoppedOrAProcessEnds) {
  ASSERT_TRUE(SetSettingString("ProcessList", "agent.exe"));
  processes_.Set({"agent.exe"});
  ASSERT_TRUE(StartProcessCheckThread(&sink_));
  EXPECT_FALSE(StartProcessCheckThread(&sink_));  // one at a time
  std::this_thread::sleep_for(50ms);              // several passes
  EXPECT_TRUE(ProcessCheckThreadRunning());
  EXPECT_TRUE(Posted().empty());

  processes_.Set({});
  ASSERT_TRUE(WaitUntil([] { return !ProcessCheckThreadRunning(); }));
  EXPECT_EQ(Posted(), std::vector<uint64_t>{kResultProcessMissing});
  EXPECT_EQ(MissingProcessNames(), "agent.exe");

  // Stopped through its event: ends without a report.
  processes_.Set({"agent.exe"});
  ASSERT_TRUE(StartProcessCheckThread(&sink_));
  EXPECT_TRUE(StopProcessCheckThread(5s));
  EXPECT_FALSE(ProcessCheckThreadRunning());
  EXPECT_EQ(Posted().size(), 1u);
  EXPECT_FALSE(stop_.IsSet());  // consumed by the thread, not left for the next waiter
}

TEST_F(ProcessComplianceTest, RequirementUpdatesStoreStartAndStop) {
  processes_.Set({"agent.exe"});
  // Without both members nothing happens.
  UpdateProcessRequirement(R"({"windowsProcessNameExpression":"agent.exe"})", &sink_);
  EXPECT_EQ(GetSettingString("ProcessList"), "");
  EXPECT_FALSE(ProcessCheckThreadRunning());

  // A new expression is stored and starts the thread; the list keeps its quotes.
  const std::string list = R"([{"version":"win10","edition":"","arch":"x64"}])";
  UpdateProcessRequirement(Answer("agent.exe", list), &sink_);
  EXPECT_EQ(GetSettingString("ProcessList"), "agent.exe");
  EXPECT_EQ(GetSettingString("OsList"), list);
  EXPECT_TRUE(ProcessCheckThreadRunning());

  // The expression removed: the thread ends.
  UpdateProcessRequirement(Answer("", list), &sink_);
  EXPECT_EQ(GetSettingString("ProcessList"), "");
  ASSERT_TRUE(WaitUntil([] { return !ProcessCheckThreadRunning(); }));
  EXPECT_TRUE(Posted().empty());  // this system is in the list, the process runs

  // Removing it again with no thread running leaves no stray stop behind.
  UpdateProcessRequirement(Answer("", list), &sink_);
  EXPECT_FALSE(stop_.IsSet());
}

// Values that run on into the members after them (a space before the comma, a bracket closed
// by a brace) are read up to where their JSON ends, or not at all: never with the token.
TEST_F(ProcessComplianceTest, ValuesDoNotRunIntoTheNextMembers) {
  processes_.Set({"chrome.exe"});
  UpdateProcessRequirement(
      R"({"code":0,"windowsProcessNameExpression":"chrome.exe" ,"X-FH-AUTH-HEADER":"tok-secret-1","windowsVersionList":["win10" ,"X-FH-AUTH-HEADER":"tok-secret-2"})",
      &sink_);
  EXPECT_EQ(GetSettingString("ProcessList"), "chrome.exe");
  EXPECT_EQ(GetSettingString("OsList"), "");
  EXPECT_EQ(foundation_.LogText().find("tok-secret"), std::string::npos);
}

TEST_F(ProcessComplianceTest, ChangedSystemListIsCheckedOnce) {
  const std::string win11 = R"([{"version":"win11"}])";
  UpdateProcessRequirement(Answer("", win11), &sink_);
  EXPECT_EQ(Posted(), std::vector<uint64_t>{kResultSystemNotAllowed});
  UpdateProcessRequirement(Answer("", win11), &sink_);  // unchanged: not checked again
  EXPECT_EQ(Posted().size(), 1u);

  UpdateProcessRequirement(Answer("", R"([{"version":"win10"}])"), &sink_);  // allowed
  EXPECT_EQ(Posted().size(), 1u);

  // Changed together with the expression: stored at once, so the next answer does not report
  // it a second time.
  processes_.Set({"agent.exe"});
  UpdateProcessRequirement(Answer("agent.exe", win11), &sink_);
  EXPECT_EQ(GetSettingString("OsList"), win11);
  UpdateProcessRequirement(Answer("agent.exe", win11), &sink_);
  EXPECT_EQ(Posted(), (std::vector<uint64_t>{kResultSystemNotAllowed, kResultSystemNotAllowed}));
}

}  // namespace
}  // namespace veltrano
