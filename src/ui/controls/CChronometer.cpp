/*
 * Shows connected time as a widget that paints its own text. Start stores the start moment and
 * arms a one-second timer whose callback is Tick. Tick works out the elapsed seconds from the
 * platform clock and hands the formatted text to SetText, which repaints at once. Stop kills the
 * same timer id and hides the widget, and the first tick also logs the local time once.
 */
#include "ui/controls/CChronometer.h"

#include <QPainter>
#include <chrono>
#include <ctime>

#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "ui/controls/ControlAccessibility.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

constexpr int64_t kDay = 86400;

// Whole seconds since the epoch from the platform clock; duration_cast truncates any fraction.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::CurrentPlatform().clock->Now().time_since_epoch())
      .count();
}

// Local time as "YYYY-MM-DD HH:MM:SS"; when the conversion or the formatting fails, the raw
// seconds are returned as a number instead.
std::string LocalTimeText(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  char buffer[32] = {};
  if (!localtime_r(&time, &local) || std::strftime(buffer, sizeof buffer, "%F %T", &local) == 0)
    return std::to_string(seconds);
  return buffer;
}

}  // namespace

CChronometer::CChronometer(QWidget* parent) : QWidget(parent) {
  RegisterControlAccessibility();
  setAttribute(Qt::WA_OpaquePaintEvent);  // the paint fills every pixel
}

// Days are split off first and the remainder becomes a zero-padded clock: 90061 seconds gives days
// 1 and rest 3661, so "01:01:01" and then "1 Day 01:01:01".
QString CChronometer::ElapsedText(int64_t elapsed, bool chinese) {
  const int64_t days = elapsed / kDay;
  const int64_t rest = elapsed % kDay;
  const QString clock = QStringLiteral("%1:%2:%3")
                            .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                            .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(rest % 60, 2, 10, QLatin1Char('0'));
  if (days == 0) return clock;
  if (chinese) return QStringLiteral("%1天 %2").arg(days).arg(clock);
  return QStringLiteral("%1 %2 %3")
      .arg(days)
      .arg(days == 1 ? QStringLiteral("Day") : QStringLiteral("Days"), clock);
}

void CChronometer::Start(int64_t start_seconds) {
  start_ = start_seconds;
  elapsed_ = 0;
  // The zero text shows at once, without waiting a second for the first tick.
  SetText(ElapsedText(0, ChineseUi()));
  show();
  UiTimers::Current().Set(this, kTimerTick, kTickPeriodMs, [this] { Tick(); });
}

void CChronometer::Stop() {
  UiTimers::Current().Kill(this, kTimerTick);
  hide();
}

void CChronometer::Tick() {
  const int64_t now = NowSeconds();
  if (log_first_tick_) {
    WriteLog("Now:" + LocalTimeText(now), kLogInfo);
    log_first_tick_ = false;
  }
  elapsed_ = now - start_;
  if (elapsed_ < 0) {  // the clock was set back: count again from now
    elapsed_ = 0;
    start_ = now;
  }
  SetText(ElapsedText(elapsed_, ChineseUi()));
}

void CChronometer::SetText(const QString& text) {
  text_ = text;
  repaint();
}

void CChronometer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_color);
  painter.setPen(text_color);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace veltrano::ui
