/*
 * Builds failure texts from numbered interface texts: a code sentence with an optional detail, a
 * generic connect failure whose detail comes from the dialer or the system, and the settings
 * page's password failures.
 */
#include "ui/main/FailureTexts.h"

#include "auth/NoticeRequest.h"
#include "foundation/FormatText.h"
#include "foundation/HttpErrors.h"
#include "foundation/Logging.h"
#include "foundation/SystemMessages.h"
#include "platform/Platform.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr uint32_t kFirstDialerCode = 600;
constexpr uint32_t kLastDialerCode = 956;

}  // namespace

// Takes text id in the interface language and fills its placeholders with args through FormatText.
QString Formatted(uint32_t id, std::initializer_list<FormatArg> args) {
  return QString::fromStdString(FormatText(UiText(id).toStdString(), args));
}

QString FailureWithDetail(uint32_t code, const std::string& detail) {
  QString text = Formatted(219, {code});
  const QString trimmed_detail = QString::fromStdString(detail).trimmed();
  // Without a detail, trailing ASCII or full-width colons and spaces are removed, so the sentence
  // ends at the code.
  if (trimmed_detail.isEmpty()) {
    while (!text.isEmpty() && (text.back() == QLatin1Char(':') || text.back() == QChar(0xFF1A) ||
                               text.back().isSpace()))
      text.chop(1);
    return text;
  }
  // A full-width colon takes no space after it.
  if (!text.isEmpty() && text.back() != QChar(0xFF1A) && !text.back().isSpace())
    text += QLatin1Char(' ');
  return text + trimmed_detail;
}

QString GenericFailureText(uint32_t code, const std::string& text, bool* counts_as_failed) {
  // A worker text is returned unchanged and counts_as_failed is left as it was; the pointer is
  // written only on the fallback path.
  if (!text.empty()) return QString::fromStdString(text);
  *counts_as_failed = true;
  WriteLogF(kLogError, "Error code = %u", {code});
  std::string detail;
  // Codes 600 to 956 inclusive ask the platform's dialer; without a dialer the detail stays empty.
  if (code >= kFirstDialerCode && code <= kLastDialerCode) {
    if (platform::Dialer* dialer = platform::CurrentPlatform().dialer)
      detail = dialer->ErrorString(code);
  } else {
    detail = SystemErrorMessage(code, ChineseUi());
  }
  return FailureWithDetail(code, detail);
}

QString SettingsPasswordFailureText(uint32_t code) {
  switch (code) {
    case kNoticeNotFound:
      return UiText(1238);
    case kErrorInternetTimeout:
    case kErrorInternetCannotConnect:
      return UiText(1352);
    case kErrorInternetNameNotResolved:
      return UiText(1364);
    default:
      return Formatted(410, {code});
  }
}

}  // namespace veltrano::ui
