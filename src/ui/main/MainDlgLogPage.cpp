// The main window's log page: every entry in its level's colour, wrapped to the list's width
// (the first line with the dot, the rest without); "View All" brings in the recent log from the
// file; the next visit of the page cuts the list back to what it held before, and entries older
// than 15 days go.
#include <QDateTime>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/Logging.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/main/CMainDlg.h"

namespace veltrano::ui {

namespace {

constexpr int kLogPageDays = 15;
// Rows of an entry after its first: the same colour without the dot.
constexpr int kContinuation = 4;

// The line's own time ("%Y-%m-%d %H:%M:%S" at its start); invalid when it has none.
QDateTime LineTime(const QString& line) {
  return QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// `text` broken into rows no wider than `width`: at word boundaries, inside a word only when the
// word alone is too wide.
QStringList WrapToWidth(const QString& text, const QFont& font, QPaintDevice* device, int width) {
  QTextLayout layout(text, font, device);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList rows;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    QString row = text.mid(line.textStart(), line.textLength());
    while (!row.isEmpty() && row.back().isSpace()) row.chop(1);
    rows.push_back(row);
  }
  layout.endLayout();
  if (rows.isEmpty()) rows.push_back(text);
  return rows;
}

}  // namespace

void CMainDlg::AddLogLine(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  std::string date, time, tag, message;
  SplitLogLine(text, date, time, tag, message);
  int status = 0;
  if (tag == LogLevelTag(kLogNotice))
    status = 1;
  else if (tag == LogLevelTag(kLogError))
    status = 2;
  else if (tag == LogLevelTag(kLogWarn))
    status = 3;
  // The text area starts right of the timeline and must leave room for the scroll bar.
  const int width = log_list_->width() - CSuperListDelegate::kTextX -
                    log_list_->verticalScrollBar()->sizeHint().width();
  const QStringList rows =
      WrapToWidth(QString::fromStdString(text), log_list_->font(), log_list_, std::max(40, width));
  for (int i = 0; i < rows.size(); ++i)
    log_list_->AddLine(log_list_->count(), rows[i], i == 0 ? status : status + kContinuation);
  if (log_list_->isVisible()) log_list_->scrollToBottom();
}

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
  // An entry goes as a whole: its first row has the time, the rows after it go with it.
  const QDateTime oldest = QDateTime::currentDateTime().addDays(-kLogPageDays);
  bool dropping = false;
  for (int row = 0; row < log_list_->count();) {
    if (log_list_->LineStatus(row) < kContinuation) {
      const QDateTime time = LineTime(log_list_->item(row)->text());
      dropping = time.isValid() && time < oldest;
    }
    if (dropping)
      delete log_list_->takeItem(row);
    else
      ++row;
  }
}

}  // namespace veltrano::ui
