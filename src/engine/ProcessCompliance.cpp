#include "engine/ProcessCompliance.h"

#include <memory>
#include <mutex>
#include <vector>

#include "engine/EngineState.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

constexpr char kForbidden[] = "?/<>:*\\\"";
constexpr char kOperatorChars[] = "&|()?";

std::string TrimSpaces(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && IsBlankChar(text[start])) ++start;
  while (end > start && IsBlankChar(text[end - 1])) --end;
  return text.substr(start, end - start);
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Operator precedence: relation of the operator on top of the stack (row) to the incoming one
// (column), both from "!&|()?". '<' push, '=' pop and drop, '>' apply the top first.
char Relation(char top, char incoming) {
  static const char kOrder[] = "!&|()?";
  static const char kTable[6][7] = {
      ">>><>>",  // !
      "<>><>>",  // &
      "<<><>>",  // |
      "<<<<=>",  // (
      ">>><>>",  // )
      "<<<<>=",  // ?
  };
  const char* row = std::char_traits<char>::find(kOrder, 6, top);
  const char* column = std::char_traits<char>::find(kOrder, 6, incoming);
  if (!row || !column) return 0;
  return kTable[row - kOrder][column - kOrder];
}

// An operand: a name text from the expression, or the result of an applied operator. Results
// are kept apart from names, so a process called "1" is still a name.
struct Operand {
  enum class Kind { Name, True, False } kind = Kind::Name;
  std::string text;
};

// Answers "does any of these names run", from one snapshot of the process list taken when the
// first name is tested. A snapshot that cannot be taken makes every test fail.
class RunningTester {
 public:
  explicit RunningTester(platform::ProcessList& processes) : processes_(processes) {}

  bool AnyRuns(const std::string& operand) {
    if (!taken_) {
      taken_ = true;
      std::vector<std::string> names;
      if (processes_.RunningProcessNames(names)) {
        for (const auto& name : names) running_.push_back(LowerAscii(TrimSpaces(name)));
      }
    }
    size_t start = 0;
    while (start <= operand.size()) {
      size_t comma = operand.find(',', start);
      std::string name = LowerAscii(TrimSpaces(
          operand.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (!name.empty()) {
        for (const auto& running : running_)
          if (running == name) return true;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return false;
  }

 private:
  platform::ProcessList& processes_;
  bool taken_ = false;
  std::vector<std::string> running_;
};

// The right operand is tested first; the operand found not running becomes the missing names.
Operand Combine(const Operand& left, const Operand& right, char op, RunningTester& tester,
                std::string& missing) {
  using K = Operand::Kind;
  auto passes = [&](const Operand& operand) {
    if (operand.kind == K::True) return true;
    if (operand.kind == K::False) return false;
    if (tester.AnyRuns(operand.text)) return true;
    missing = operand.text;
    return false;
  };
  if (op == '&') {
    if (left.kind == K::False || right.kind == K::False) return {K::False, {}};
    if (!passes(right) || !passes(left)) return {K::False, {}};
    return {K::True, {}};
  }
  if (left.kind == K::True || right.kind == K::True) return {K::True, {}};
  if (right.kind != K::False && passes(right)) return {K::True, {}};
  if (left.kind != K::False && passes(left)) return {K::True, {}};
  return {K::False, {}};
}

// Forbidden characters, a lone "&" or "|", or parentheses nested too deeply.
bool WellFormedCharacters(const std::string& expression) {
  if (expression.find_first_of(kForbidden) != std::string::npos) return false;
  size_t depth = 0;
  for (size_t i = 0; i < expression.size(); ++i) {
    char c = expression[i];
    if (c == '&' || c == '|') {
      if (i + 1 >= expression.size() || expression[i + 1] != c) return false;
      ++i;
    } else if (c == '(') {
      if (++depth > kMaxProcessExpressionNesting) return false;
    } else if (c == ')') {
      if (depth > 0) --depth;
    }
  }
  return true;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The raw text of an array value of a quoted key, brackets and quotes included; empty when the
// key is missing, its value is not an array, or the array never closes properly.
std::string RawArrayValue(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return {};
  size_t i = at + quoted.size();
  while (i < json.size() && IsBlankChar(json[i])) ++i;
  if (i >= json.size() || json[i] != ':') return {};
  ++i;
  while (i < json.size() && IsBlankChar(json[i])) ++i;
  if (i >= json.size() || json[i] != '[') return {};
  const size_t start = i;
  // Each bracket must close its own kind: a value that runs into the next members (`["a" ,"b":1}`)
  // is not the array it claims to be.
  std::string open;
  bool in_string = false;
  for (; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      open.push_back(c == '[' ? ']' : '}');
    } else if (c == ']' || c == '}') {
      if (c != open.back()) return {};
      open.pop_back();
      if (open.empty()) return json.substr(start, i - start + 1);
    }
  }
  return {};
}

std::mutex g_missing_mutex;
std::string g_missing;

std::mutex g_thread_mutex;
std::shared_ptr<EngineThread> g_thread;
EngineEvent* g_thread_stop = nullptr;  // the event the running thread waits on
ProcessCheckConfig g_config;

EngineEvent& StopEventOf(const ProcessCheckConfig& config) {
  return config.stop_event ? *config.stop_event : Engine().logout_event;
}

void PostComplianceResult(MessageSink* sink, uint32_t code) {
  if (sink) sink->Post(kWmConnectResult, code, 0);
}

}  // namespace

ProcessEvaluation EvaluateProcessExpression(const std::string& expression,
                                            platform::ProcessList& processes) {
  ProcessEvaluation result;
  if (expression.size() > kMaxProcessExpressionBytes || !WellFormedCharacters(expression)) {
    result.invalid = true;
    return result;
  }
  RunningTester tester(processes);

  if (expression.find("&&") == std::string::npos && expression.find("||") == std::string::npos) {
    result.satisfied = tester.AnyRuns(expression);
    if (!result.satisfied) result.missing = expression;
    return result;
  }

  const std::string text = ReplaceAll(ReplaceAll(expression, "&&", "&"), "||", "|") + "?";
  size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && IsBlankChar(text[pos])) ++pos;
  };
  auto rest_empty = [&] {
    skip_space();
    return pos >= text.size();
  };
  auto next_token = [&]() -> std::string {
    skip_space();
    if (pos >= text.size()) return {};
    if (std::char_traits<char>::find(kOperatorChars, 5, text[pos]))
      return std::string(1, text[pos++]);
    size_t end = text.find_first_of(kOperatorChars, pos);
    std::string token = TrimSpaces(text.substr(pos, end - pos));
    pos = end;
    return token;
  };
  auto is_operator = [](const std::string& token) {
    return token.size() == 1 && std::char_traits<char>::find(kOperatorChars, 5, token[0]);
  };

  std::vector<char> operators{'?'};
  std::vector<Operand> operands;
  std::string token = next_token();
  while (true) {
    if (rest_empty() && (operators.empty() || operators.back() == '?')) break;
    if (token.empty() || operators.empty()) {  // the text ran out before the end marker
      result.invalid = true;
      break;
    }
    if (!is_operator(token)) {
      operands.push_back({Operand::Kind::Name, token});
      token = next_token();
      continue;
    }
    const char top = operators.back();
    const char relation = Relation(top, token[0]);
    if (relation == '<') {
      operators.push_back(token[0]);
      token = next_token();
    } else if (relation == '=') {
      operators.pop_back();
      token = next_token();
    } else if (relation == '>' && (top == '&' || top == '|') && operands.size() >= 2) {
      Operand right = std::move(operands.back());
      operands.pop_back();
      Operand left = std::move(operands.back());
      operands.pop_back();
      operators.pop_back();
      operands.push_back(Combine(left, right, top, tester, result.missing));
    } else {
      // An operator without its operands, or a parenthesis that never closes or never opened.
      result.invalid = true;
      break;
    }
  }
  // Names side by side without an operator leave more than one result: malformed as well.
  if (!result.invalid && operands.size() != 1) result.invalid = true;
  if (result.invalid) {
    result.satisfied = false;
    return result;
  }
  result.satisfied = operands.back().kind == Operand::Kind::True;
  return result;
}

ProcessEvaluation EvaluateProcessExpression(const std::string& expression) {
  {
    std::lock_guard lock(g_missing_mutex);
    g_missing.clear();
  }
  ProcessEvaluation result =
      EvaluateProcessExpression(expression, *platform::CurrentPlatform().process_list);
  std::lock_guard lock(g_missing_mutex);
  g_missing = result.missing;
  return result;
}

std::string MissingProcessNames() {
  std::lock_guard lock(g_missing_mutex);
  return g_missing;
}

void UpdateProcessRequirement(const std::string& answer, MessageSink* sink) {
  if (answer.find("windowsProcessNameExpression") == std::string::npos ||
      answer.find("windowsVersionList") == std::string::npos)
    return;
  const std::string stored_expression = GetSettingString("ProcessList");
  const std::string stored_list = GetSettingString("OsList");
  // Up to the end of its JSON string: the value must not run on into the members after it.
  const std::string expression = GetJsonStringField(answer, "windowsProcessNameExpression", "");
  const std::string list = RawArrayValue(answer, "windowsVersionList");

  bool start = false;
  if (!stored_expression.empty() && expression.empty())
    StopProcessCheckThread(std::chrono::milliseconds(0));
  else if (stored_expression.empty() && !expression.empty())
    start = true;

  if (expression != stored_expression || list != stored_list) {
    WriteLogId(kLogInfo, 1472);
    if (expression != stored_expression) {
      SetSettingString("ProcessList", expression);
      WriteDebugLogId(1243, {expression});
    }
    // Stored together with a changed expression too, so the next answer does not find the
    // list changed again and check the system twice.
    if (list != stored_list) {
      SetSettingString("OsList", list);
      WriteDebugLogId(1267, {list});
    }
  }
  // Started once the expression is stored, so its first pass already sees it.
  if (start) StartProcessCheckThread(sink);

  if (!list.empty() && list != stored_list) {
    std::string short_name, edition_name;
    if (!MatchOsList(list, short_name, edition_name)) PostComplianceResult(sink, kResultSystemNotAllowed);
  }
}

uint32_t ProcessCheckLoop(MessageSink* sink, EngineEvent& stop,
                          std::chrono::milliseconds interval) {
  WriteLogId(kLogInfo, 1241);
  while (true) {
    const std::string expression = GetSettingString("ProcessList");
    if (!expression.empty()) {
      const ProcessEvaluation evaluation = EvaluateProcessExpression(expression);
      if (evaluation.invalid) {
        PostComplianceResult(sink, kResultProcessExpressionInvalid);
        return 1;
      }
      if (!evaluation.satisfied) {
        PostComplianceResult(sink, kResultProcessMissing);
        return 1;
      }
    }
    if (stop.Wait(interval)) {
      WriteLogId(kLogInfo, 1240);
      return 0;
    }
  }
}

ProcessCheckConfig SetProcessCheckConfig(ProcessCheckConfig config) {
  std::lock_guard lock(g_thread_mutex);
  ProcessCheckConfig previous = g_config;
  g_config = config;
  return previous;
}

bool StartProcessCheckThread(MessageSink* sink) {
  std::lock_guard lock(g_thread_mutex);
  if (g_thread && g_thread->IsRunning()) return false;
  if (g_thread) g_thread->Join(std::chrono::milliseconds(0));
  EngineEvent* stop = &StopEventOf(g_config);
  const auto interval = g_config.interval;
  uint32_t error = 0;
  g_thread = EngineThread::Create(
      [sink, stop, interval] { return ProcessCheckLoop(sink, *stop, interval); }, &error);
  if (!g_thread) {
    WriteLogF(kLogError, "Can not start process check thread, error code %u", {error});
    return false;
  }
  g_thread_stop = stop;
  g_thread->Resume();
  return true;
}

bool ProcessCheckThreadRunning() {
  std::lock_guard lock(g_thread_mutex);
  return g_thread && g_thread->IsRunning();
}

bool StopProcessCheckThread(std::chrono::milliseconds bound) {
  std::shared_ptr<EngineThread> thread;
  EngineEvent* stop = nullptr;
  {
    std::lock_guard lock(g_thread_mutex);
    if (!g_thread || !g_thread->IsRunning()) return true;
    thread = g_thread;
    stop = g_thread_stop;
  }
  stop->Set();
  return thread->Join(bound);
}

}  // namespace veltrano
