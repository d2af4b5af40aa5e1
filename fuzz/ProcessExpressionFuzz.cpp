// The required-process expression and the allowed-systems list from the orchestrator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzWorld.h"
#include "engine/ProcessCompliance.h"
#include "foundation/DeviceIdentity.h"
#include "platform/Platform.h"
#include "platform/ProcessList.h"
#include "platform/standin/StandinWindowsFacts.h"

using namespace veltrano;

namespace {

// A fixed set of running processes (the platform's edge).
class FixedProcessList : public platform::ProcessList {
 public:
  // Each call returns true with the same four names, one holding a space and one only a digit, so
  // that every evaluation of an input sees identical running processes.
  bool RunningProcessNames(std::vector<std::string>& names) override {
    names = {"chrome.exe", "Agent.exe", "edr service.exe", "1"};
    return true;
  }
};

FixedProcessList g_processes;
platform::StandinWindowsFacts g_windows;  // Windows 10 Professional, 64-bit

}  // namespace

// Once per process and after InitWorld: the fixed list and the Windows facts become the installed
// platform's, so platform lookups made while evaluating read only these fixed values.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitWorld();
  platform::Platform p;
  p.process_list = &g_processes;
  p.windows_facts = &g_windows;
  platform::InstallPlatform(p);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Evaluated twice against the same list: any state the evaluator carried from one call to the
  // next would show up as a difference in satisfied, invalid or missing.
  const ProcessEvaluation first = EvaluateProcessExpression(text, g_processes);
  const ProcessEvaluation second = EvaluateProcessExpression(text, g_processes);
  fuzz::Require(first.satisfied == second.satisfied && first.invalid == second.invalid &&
                    first.missing == second.missing,
                "the same expression gives the same result");
  fuzz::Require(!(first.invalid && first.satisfied), "an invalid expression is never satisfied");

  std::string short_name, edition_name;
  // Run only to exercise parsing of any text as an allowed-systems list; its results are not
  // checked.
  MatchOsList(text, short_name, edition_name);
  // Empties the log after each input so that it does not grow across the run.
  fuzz::TakeLogMessages();
  return 0;
}
