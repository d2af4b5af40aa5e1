// The text of the orchestrator's notice as the notice dialog shows it: the title, the service
// window's times in the user's language, and the message with its placeholders filled and its
// emphasis markers turned into runs (the server's text is never read as markup).
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "auth/OrchNotice.h"

namespace veltrano::ui {

struct NoticeRun {
  QString text;
  bool bold = false;
  bool accent = false;  // the accent colour
  bool operator==(const NoticeRun&) const = default;
};

class NoticeText {
 public:
  // Local time of `seconds` since 1970: "2026年12月14日，02:00" or "Dec 14, 2026 02:00".
  static QString FormatTime(int64_t seconds, bool chinese);
  // The upgrade template's title (after a failure or not), else the notice's own title.
  static QString Title(const OrchNotice& notice, bool from_failure);
  // The message with "${startTime}" and "${endTime}" filled in; with the upgrade template the
  // first "%boldS%".."%boldE%" pair is bold and the first "%BlueS%".."%BlueE%" pair takes the
  // accent colour, and every marker is dropped. Runs of the same look are merged.
  static std::vector<NoticeRun> MessageRuns(const OrchNotice& notice, bool chinese);
};

}  // namespace veltrano::ui
