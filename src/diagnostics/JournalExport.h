// The two event logs of the bundle: the system journal and the user's journal, exported with
// journalctl in its export format (what "System" and "Application" were on Windows). Without
// journalctl a short note says so. Each export is bounded to the newest kJournalEntries
// entries and kJournalTimeLimit, so a large journal cannot hold the collection up.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace veltrano {

inline constexpr char kSystemJournalFile[] = "system-journal.export";
inline constexpr char kUserJournalFile[] = "user-journal.export";
inline constexpr char kSystemJournalNote[] = "system-journal.txt";
inline constexpr char kUserJournalNote[] = "user-journal.txt";
inline constexpr int kJournalEntries = 10000;
inline constexpr std::chrono::milliseconds kJournalTimeLimit{20000};

// Writes the two exports (or notes) into `folder`; returns the names of the files written.
std::vector<std::string> ExportJournals(const std::string& folder);

}  // namespace veltrano
