// Crash dumps a crash-report run looks for: the datapath's and the helper service's among the
// component files, the program's own in the data directory's "crashDumps" folder. The setting
// "CrashFileName" lists the names already reported, each preceded by ",".
#pragma once

#include <string>
#include <vector>

#include "diagnostics/DiagnosisRequest.h"

namespace veltrano {

inline constexpr char kDatapathDumpPrefix[] = "zeririvuvav";
inline constexpr char kHelperDumpPrefix[] = "TunnelHelperService";
inline constexpr char kProgramDumpPrefix[] = "ZORVIK";
inline constexpr char kDumpSuffix[] = ".dmp";

// The data directory's "crashDumps" folder (not created here).
std::string CrashDumpFolder();

// Whether `name` is one of the names in `list` (",a.dmp,b.dmp"): whole names only, so
// "a.dmp" is not taken for "ba.dmp".
bool IsReportedCrashDump(const std::string& list, const std::string& name);

// The list with `name` added.
std::string AddToCrashList(const std::string& list, const std::string& name);

struct CrashSearch {
  CrashKind kind = CrashKind::kNone;
  std::string file;  // the first dump not reported yet
};

// A datapath dump first, then the helper service's, then the program's own.
CrashSearch SearchCrashDumps(const std::string& reported);

}  // namespace veltrano
