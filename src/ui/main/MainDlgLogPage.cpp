// The main window's log page: "View All" brings in the recent log from the file; the next visit
// of the page cuts the list back to what it held before, and lines older than 15 days go.
#include <QDateTime>
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/Logging.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/main/CMainDlg.h"

namespace veltrano::ui {

namespace {

constexpr int kLogPageDays = 15;

// The line's own time ("%Y-%m-%d %H:%M:%S" at its start); invalid when it has none.
QDateTime LineTime(const QString& line) {
  return QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

void CMainDlg::OnViewAll() {
  log_tail_.clear();
  for (int row = std::max(0, log_list_->count() - 2); row < log_list_->count(); ++row)
    log_tail_.push_back(log_list_->item(row)->text());
  log_lines_before_ = log_list_->count();
  log_trim_pending_ = true;
  std::vector<std::string> lines;
  ReadRecentLogLines(std::string(), std::string(), lines);
  std::reverse(lines.begin(), lines.end());  // handed over newest first; the list runs oldest first
  log_list_->clear();
  for (const std::string& line : lines) AddLogLine(line);
}

void CMainDlg::TrimLogList() {
  if (log_trim_pending_) {
    log_trim_pending_ = false;
    // The remembered last lines mark where the list ended before; it keeps as many lines up to
    // there as it held then, and everything that came after.
    int end = -1;
    for (int row = log_list_->count() - 1; row >= 0 && !log_tail_.isEmpty(); --row) {
      const int first = row - static_cast<int>(log_tail_.size()) + 1;
      if (first < 0) break;
      bool match = true;
      for (int i = 0; i < log_tail_.size() && match; ++i)
        match = log_list_->item(first + i)->text() == log_tail_[i];
      if (match) {
        end = row + 1;
        break;
      }
    }
    const int drop = end >= 0 ? std::max(0, end - log_lines_before_) : 0;
    for (int i = 0; i < drop; ++i) delete log_list_->takeItem(0);
  }
  const QDateTime oldest = QDateTime::currentDateTime().addDays(-kLogPageDays);
  for (int row = log_list_->count() - 1; row >= 0; --row) {
    const QDateTime time = LineTime(log_list_->item(row)->text());
    if (time.isValid() && time < oldest) delete log_list_->takeItem(row);
  }
}

}  // namespace veltrano::ui
