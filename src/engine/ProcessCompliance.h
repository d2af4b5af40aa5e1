// The tenant's device requirements: a boolean expression over process names that must hold
// while connected ("windowsProcessNameExpression", kept as setting "ProcessList") and the list
// of allowed systems ("windowsVersionList", kept with its quotes as setting "OsList"). The
// expression is checked every 30 seconds on its own thread; violations go to the main window
// as WM_USER+3 with 24563 (a process is missing), 24565 (invalid expression) or 24571 (system
// not allowed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrano {

class EngineEvent;
class MessageSink;

namespace platform {
class ProcessList;
}

// Longer expressions, or deeper nesting of parentheses, count as invalid.
inline constexpr size_t kMaxProcessExpressionBytes = 4096;
inline constexpr size_t kMaxProcessExpressionNesting = 64;
inline constexpr std::chrono::milliseconds kProcessCheckInterval{30000};

struct ProcessEvaluation {
  bool satisfied = false;
  bool invalid = false;
  std::string missing;  // the operand found not running (the whole expression without operators)
};

// The expression: operands joined by "&&" and "||" ("&&" binds tighter, both left-associative)
// with parentheses. An operand is one process name or several joined by "," (any of them
// running satisfies it); names are compared without regard to case after trimming spaces.
// The characters ? / < > : * \ " and a lone & or | make the expression invalid, as does any
// expression the operator table cannot reduce to a single result.
ProcessEvaluation EvaluateProcessExpression(const std::string& expression,
                                            platform::ProcessList& processes);
// With the platform's process list; remembers the missing names process-wide.
ProcessEvaluation EvaluateProcessExpression(const std::string& expression);

// The missing names of the last evaluation with the platform's process list, for the restart
// argument "-logout -noprocess -name ".
std::string MissingProcessNames();

// Takes the requirement from a sign-in result, "/connect" answer or heartbeat answer (only when
// it names both members): stores what changed, starts or stops the check thread, and checks
// the system against a list that changed. `sink` is the main window (null: none).
void UpdateProcessRequirement(const std::string& answer, MessageSink* sink);

// The check thread's body: evaluates setting "ProcessList" (when set) every `interval` until
// `stop` is set (returns 0) or a violation was posted to `sink` (returns 1).
uint32_t ProcessCheckLoop(MessageSink* sink, EngineEvent& stop, std::chrono::milliseconds interval);

// The process-wide check thread. The stop event defaults to the engine's logout event.
struct ProcessCheckConfig {
  std::chrono::milliseconds interval = kProcessCheckInterval;
  EngineEvent* stop_event = nullptr;
};
// Returns the previous configuration; takes effect for threads started afterwards.
ProcessCheckConfig SetProcessCheckConfig(ProcessCheckConfig config);
// False when one is already running or the thread could not be created.
bool StartProcessCheckThread(MessageSink* sink);
bool ProcessCheckThreadRunning();
// Sets the stop event when the thread runs (a set auto-reset event left behind would end the
// next waiter at once) and waits up to `bound` for it. True when no thread is left running.
bool StopProcessCheckThread(std::chrono::milliseconds bound);

}  // namespace veltrano
