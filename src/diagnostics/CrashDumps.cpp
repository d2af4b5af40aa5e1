/*
 * Finds crash dumps that have not yet been reported, and keeps the comma-separated list of
 * reported names. SearchCrashDumps checks the datapath prefix in the component folders first, then
 * the helper prefix there, then the program prefix in the data directory's crash folder. The first
 * unreported file found decides the kind.
 */
#include "diagnostics/CrashDumps.h"

#include "diagnostics/DiagnosticBundle.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

std::string FirstUnreported(const std::vector<std::string>& folders, const std::string& prefix,
                            const std::string& reported) {
  for (const std::string& folder : folders) {
    // Folders are searched in the order given, and within a folder in MatchingFiles' order; the
    // first name not in the list wins.
    for (const std::string& name : MatchingFiles(folder, prefix, kDumpSuffix)) {
      if (!IsReportedCrashDump(reported, name)) return name;
    }
  }
  return {};
}

}  // namespace

std::string CrashDumpFolder() {
  platform::DataDirectory* data = platform::CurrentPlatform().data_directory;
  // A missing data directory object, or an empty root, yields an empty folder, which no dump can
  // then match.
  const std::string root = data ? data->Ensure() : std::string();
  return root.empty() ? std::string() : root + "/crashDumps";
}

bool IsReportedCrashDump(const std::string& list, const std::string& name) {
  if (name.empty()) return false;
  size_t start = 0;
  // Tracing ",a.dmp,b.dmp" with "b.dmp": the first piece is the empty string before the first
  // comma, then "a.dmp", then "b.dmp" matches. After the last piece, start becomes size()+1 and
  // the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string AddToCrashList(const std::string& list, const std::string& name) {
  // For example, ",a.dmp" plus "b.dmp" gives ",a.dmp,b.dmp"; a name already present returns the
  // list unchanged.
  return IsReportedCrashDump(list, name) ? list : list + "," + name;
}

CrashSearch SearchCrashDumps(const std::string& reported) {
  const std::vector<std::string> components = ComponentFolders();
  CrashSearch found;
  // Each search assigns found.file in the condition itself. A later search overwrites an empty
  // result, and when none hits, the file stays empty and the kind stays kNone.
  if (!(found.file = FirstUnreported(components, kDatapathDumpPrefix, reported)).empty()) {
    found.kind = CrashKind::kDatapath;
  } else if (!(found.file = FirstUnreported(components, kHelperDumpPrefix, reported)).empty() ||
             !(found.file = FirstUnreported({CrashDumpFolder()}, kProgramDumpPrefix, reported))
                  .empty()) {
    found.kind = CrashKind::kUiOrHelper;
  }
  return found;
}

}  // namespace veltrano
