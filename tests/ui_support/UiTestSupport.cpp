/*
 * Implements the UI test helpers: a timer registry that replaces the current UiTimers while the
 * object lives and restores it on destruction, whose timers run only when the test calls Fire;
 * widget rendering after pending events; the run's scale factor; and build-tree paths.
 */
#include "UiTestSupport.h"
#include "build_paths.h"

#include <QApplication>
#include <QPixmap>

namespace veltrano::testing {

// Keeps whatever Install returned so the destructor can reinstate it.
ManualUiTimers::ManualUiTimers() : previous_(ui::UiTimers::Install(this)) {}

ManualUiTimers::~ManualUiTimers() { ui::UiTimers::Install(previous_); }

void ManualUiTimers::Set(QObject* owner, int id, int period_ms, Tick tick) {
  // Setting an existing (owner, id) pair replaces its period and tick.
  timers_[{owner, id}] = Entry{period_ms, std::move(tick)};
}

void ManualUiTimers::Kill(QObject* owner, int id) { timers_.erase({owner, id}); }

bool ManualUiTimers::IsActive(QObject* owner, int id) const {
  return timers_.count({owner, id}) != 0;
}

int ManualUiTimers::Period(QObject* owner, int id) const {
  auto it = timers_.find({owner, id});
  return it == timers_.end() ? 0 : it->second.period;
}

bool ManualUiTimers::Fire(QObject* owner, int id) {
  auto it = timers_.find({owner, id});
  if (it == timers_.end()) return false;
  Tick tick = it->second.tick;  // the tick may kill or restart its own timer
  if (tick) tick();
  return true;
}

double RunScale() {
  bool ok = false;
  const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  // Unparsable, zero or negative values fall back to 1.0, so "abc" or "0" both give 1.0.
  return ok && scale > 0 ? scale : 1.0;
}

QImage Render(QWidget* widget) {
  // Pending events and paints run first so the grab reflects the latest state.
  ProcessEvents();
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

void ProcessEvents(int rounds) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

std::string GuiProgramPath() { return std::string(VELTRANO_BINARY_DIR) + "/veltrano"; }

std::string BuildFolder() { return VELTRANO_BINARY_DIR; }

}  // namespace veltrano::testing
