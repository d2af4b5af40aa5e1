/*
 * Turns an orchestrator notice into the dialog's text. Times become local date strings, the title
 * is picked by template, and the message is split into styled runs after its placeholders are
 * filled. Only the upgrade template's emphasis markers are read; the message of any other template
 * becomes one plain run.
 */
#include "ui/notices/NoticeText.h"

#include <ctime>

#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // The search resumes past the inserted text, so a replacement that itself contains `what` is not
  // replaced again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The span strictly between the first `open` and the first `close` after it; empty when the
// pair is incomplete.
struct Span {
  size_t begin = std::string::npos, end = std::string::npos;
  // `end` is exclusive. A default Span (begin npos) contains no position.
  bool Contains(size_t at) const { return begin != std::string::npos && at >= begin && at < end; }
};

Span FirstPair(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return {};
  // The close marker is searched only after the open marker, so a close marker that comes earlier
  // is not paired.
  const size_t stop = text.find(close, start + open.size());
  if (stop == std::string::npos) return {};
  // For example, "ab%boldS%cd%boldE%" gives begin 9 and end 11, covering just "cd".
  return {start + open.size(), stop};
}

}  // namespace

QString NoticeText::FormatTime(int64_t seconds, bool chinese) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // If the conversion fails, the result is an empty string, so the placeholder is replaced by
  // nothing.
  if (localtime_r(&t, &local) == nullptr) return {};
  const int year = local.tm_year + 1900;
  if (chinese) {
    return QString::fromUtf8("%1年%2月%3日，%4:%5")
        .arg(year)
        .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(local.tm_min, 2, 10, QLatin1Char('0'));
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return QStringLiteral("%1 %2, %3 %4:%5")
      .arg(QLatin1String(kMonths[local.tm_mon % 12]))
      .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
      .arg(year)
      .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
      .arg(local.tm_min, 2, 10, QLatin1Char('0'));
}

QString NoticeText::Title(const OrchNotice& notice, bool from_failure) {
  // The upgrade template ignores the notice's own title.
  if (notice.templateName == "upgrade") return UiText(from_failure ? 1633 : 1604);
  return QString::fromStdString(notice.title);
}

std::vector<NoticeRun> NoticeText::MessageRuns(const OrchNotice& notice, bool chinese) {
  std::string text = notice.message;
  ReplaceAll(text, "${startTime}", FormatTime(notice.startTime, chinese).toStdString());
  ReplaceAll(text, "${endTime}", FormatTime(notice.endTime, chinese).toStdString());
  std::vector<NoticeRun> runs;
  if (notice.templateName != "upgrade") {
    runs.push_back({QString::fromStdString(text)});
    return runs;
  }
  // The spans are positions in the filled text, which is the same text the loop walks. The markers
  // inside it are skipped, but the positions still line up.
  const Span bold = FirstPair(text, "%boldS%", "%boldE%");
  const Span blue = FirstPair(text, "%BlueS%", "%BlueE%");
  static const std::string kMarkers[] = {"%boldS%", "%boldE%", "%BlueS%", "%BlueE%"};
  // Bytes of one look are gathered before they become text, so UTF-8 sequences stay whole.
  std::string pending;
  bool pending_bold = false, pending_accent = false;
  const auto flush = [&] {
    if (pending.empty()) return;
    runs.push_back({QString::fromStdString(pending), pending_bold, pending_accent});
    pending.clear();
  };
  for (size_t at = 0; at < text.size();) {
    bool marker = false;
    for (const std::string& m : kMarkers) {
      // Every marker is dropped wherever it appears, including a second %boldS% outside the first
      // pair.
      if (text.compare(at, m.size(), m) == 0) {
        at += m.size();
        marker = true;
        break;
      }
    }
    if (marker) continue;
    // For example, "a%boldS%b%boldE%c" gives three runs: "a", "b" in bold, and "c".
    const bool b = bold.Contains(at), a = blue.Contains(at);
    if (b != pending_bold || a != pending_accent) {
      flush();
      pending_bold = b;
      pending_accent = a;
    }
    pending.push_back(text[at]);
    ++at;
  }
  // This flushes the last run; an empty message gives no runs.
  flush();
  return runs;
}

}  // namespace veltrano::ui
