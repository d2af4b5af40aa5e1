#include "ui/app/StartupFigures.h"

#include <unistd.h>

#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace veltrano::ui {

namespace {

// Milliseconds since this process started (boot-relative start time from /proc/self/stat).
double MillisecondsSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name (which may hold spaces) start behind the last ')'.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 20) return -1;
  const double start_ticks = fields[19].toDouble();  // field 22: start time in clock ticks
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

QByteArray StatusValue(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed();
  return {};
}

}  // namespace

void StartupFigures::WatchFirstPaint(QWidget* window) {
  if (qgetenv("VELTRANO_STARTUP_FIGURES") != "1" || !window) return;
  window->installEventFilter(new StartupFigures(window));
}

bool StartupFigures::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && !reported_) {
    reported_ = true;
    // After this paint has been handled.
    QTimer::singleShot(0, this, [] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      std::printf("first-paint-ms %.1f\nfirst-paint-realtime-ns %lld\nrss %s\nhwm %s\n",
                  MillisecondsSinceProcessStart(),
                  static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                  StatusValue("VmRSS:").constData(), StatusValue("VmHWM:").constData());
      std::fflush(stdout);
      std::_Exit(0);  // a benchmark run: nothing to tear down
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace veltrano::ui
