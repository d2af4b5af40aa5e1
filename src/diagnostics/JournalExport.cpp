/*
 * Exports the user and system journals into `folder` by running journalctl once for each entry of
 * kJournals, with its standard output going to the export file and each run bounded by
 * kJournalEntries lines and kJournalTimeLimit. When journalctl is missing or fails, the failure is
 * logged and a one-line text note is written, either in place of the export or next to a partial
 * one. The returned list names every file the caller should collect.
 */
#include "diagnostics/JournalExport.h"

#include <unistd.h>

#include <cstring>

#include "diagnostics/ReportFile.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

struct Journal {
  const char* option;  // journalctl's switch for it
  // Both names are relative to the export folder; the note file is written only when the export is
  // missing or incomplete.
  const char* export_name;
  const char* note_name;
  const char* log_tag;  // as the Windows program named the failing export
};

constexpr Journal kJournals[] = {
    {"--user", kUserJournalFile, kUserJournalNote, "EvtExportLog(app)"},
    {"--system", kSystemJournalFile, kSystemJournalNote, "EvtExportLog(sys)"},
};

// A single line is appended; a failure is only logged, so one unwritable note does not stop the
// other journal.
void WriteNote(const std::string& path, const std::string& text) {
  if (int error = AppendToReportFile(path, text + "\n", nullptr))
    WriteLogF(kLogError, "Failed to write %s, error code %u", {path, error});
}

}  // namespace

std::vector<std::string> ExportJournals(const std::string& folder) {
  std::vector<std::string> written;
  platform::ProcessLauncher* launcher = platform::CurrentPlatform().process_launcher;
  // An empty path covers both an absent launcher and a program that was not found, and each
  // journal then gets its own note.
  const std::string tool = launcher ? launcher->FindProgram("journalctl") : std::string();
  for (const Journal& journal : kJournals) {
    if (tool.empty()) {
      WriteNote(folder + "/" + journal.note_name,
                "journalctl is not installed on this system: the journal was not exported.");
      written.push_back(journal.note_name);
      continue;
    }
    const std::string path = folder + "/" + journal.export_name;
    int exit_code = -1;
    // Output goes to `path`; the launch result and journalctl's exit status must both be zero for
    // the export to count as complete.
    const int32_t rc = launcher->RunAndWait(tool,
                                            {journal.option, "--output=export", "--no-pager",
                                             "--lines=" + std::to_string(kJournalEntries)},
                                            {}, path, kJournalTimeLimit, exit_code);
    if (rc == 0 && exit_code == 0) {
      written.push_back(journal.export_name);
      continue;
    }
    const std::string why =
        rc != 0 ? std::strerror(rc) : "exit status " + std::to_string(exit_code);
    WriteLogF(kLogError, "%s: %s", {journal.log_tag, why});
    // What was exported before the failure still helps; a note says it is incomplete.
    if (access(path.c_str(), F_OK) == 0) written.push_back(journal.export_name);
    WriteNote(folder + "/" + journal.note_name,
              std::string("journalctl ") + journal.option + " did not complete: " + why + ".");
    written.push_back(journal.note_name);
  }
  return written;
}

}  // namespace veltrano
