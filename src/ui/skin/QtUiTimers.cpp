/*
 * Keeps each timer as a QTimer child of its owner and finds it again by a name built from its
 * number. Tests can swap the process's timers through an installed pointer.
 */
#include "ui/skin/QtUiTimers.h"

namespace veltrano::ui {

namespace {

// Not owned: Install only swaps the pointer and returns the old one for the caller to put back.
UiTimers* g_installed = nullptr;

// The timers live as named children of their owner, so they die with it.
QString TimerName(int id) { return QStringLiteral("veltrano-timer-%1").arg(id); }

}  // namespace

UiTimers& UiTimers::Current() {
  static QtUiTimers qt_timers;
  return g_installed ? *g_installed : qt_timers;
}

UiTimers* UiTimers::Install(UiTimers* timers) {
  UiTimers* previous = g_installed;
  g_installed = timers;
  return previous;
}

QTimer* QtUiTimers::Find(QObject* owner, int id) const {
  if (!owner) return nullptr;
  return owner->findChild<QTimer*>(TimerName(id), Qt::FindDirectChildrenOnly);
}

void QtUiTimers::Set(QObject* owner, int id, int period_ms, Tick tick) {
  if (!owner) return;
  QTimer* timer = Find(owner, id);
  if (!timer) {
    timer = new QTimer(owner);
    timer->setObjectName(TimerName(id));
  }
  // Drops the previous tick, so a timer that is Set again runs only the new one. With the owner as
  // context, ticks run in the owner's thread and stop when the owner is destroyed.
  timer->disconnect();
  QObject::connect(timer, &QTimer::timeout, owner, [tick = std::move(tick)] {
    if (tick) tick();
  });
  timer->start(period_ms);
}

void QtUiTimers::Kill(QObject* owner, int id) {
  // Stops the timer without deleting it, so the next Set of this number reuses the same QTimer.
  if (QTimer* timer = Find(owner, id)) timer->stop();
}

bool QtUiTimers::IsActive(QObject* owner, int id) const {
  const QTimer* timer = Find(owner, id);
  return timer && timer->isActive();
}

int QtUiTimers::Period(QObject* owner, int id) const {
  const QTimer* timer = Find(owner, id);
  return timer && timer->isActive() ? timer->interval() : 0;
}

}  // namespace veltrano::ui
