// Window timers keyed by their numbers (1000, 1003, 10019 ...), behind an interface so tests
// fire them instead of waiting. Ticks run on the GUI thread.
#pragma once

#include <QObject>
#include <functional>

namespace veltrano::ui {

class UiTimers {
 public:
  using Tick = std::function<void()>;
  virtual ~UiTimers() = default;

  // Starts timer `id` of `owner` (restarts it when it runs): `tick` every `period_ms` until
  // killed or until the owner is destroyed.
  virtual void Set(QObject* owner, int id, int period_ms, Tick tick) = 0;
  virtual void Kill(QObject* owner, int id) = 0;
  virtual bool IsActive(QObject* owner, int id) const = 0;
  // Period of a running timer, 0 when it does not run.
  virtual int Period(QObject* owner, int id) const = 0;

  // The process's timers (Qt timers unless a test installed others).
  static UiTimers& Current();
  // Installs `timers` (null: back to Qt timers) and returns the previous ones.
  static UiTimers* Install(UiTimers* timers);
};

}  // namespace veltrano::ui
