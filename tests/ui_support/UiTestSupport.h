// Helpers of the UI tests: timers the test fires, pixels of a rendered widget, the scale the
// run was started with, and the paths of the built program.
#pragma once

#include <QImage>
#include <QList>
#include <QWidget>
#include <map>
#include <string>
#include <utility>

#include "ui/skin/UiTimers.h"

namespace veltrano::testing {

// Timers that never run by themselves: the test fires them. Installed for its lifetime.
class ManualUiTimers : public ui::UiTimers {
 public:
  ManualUiTimers();
  ~ManualUiTimers() override;

  void Set(QObject* owner, int id, int period_ms, Tick tick) override;
  void Kill(QObject* owner, int id) override;
  bool IsActive(QObject* owner, int id) const override;
  int Period(QObject* owner, int id) const override;

  // Runs timer `id` of `owner` once; false when it is not running.
  bool Fire(QObject* owner, int id);

 private:
  struct Entry {
    int period = 0;
    Tick tick;
  };
  std::map<std::pair<QObject*, int>, Entry> timers_;
  ui::UiTimers* previous_ = nullptr;
};

// The scale this run was started with (QT_SCALE_FACTOR, 1 when unset).
double RunScale();

// The widget painted into an image of its device pixels (what the screen would show).
QImage Render(QWidget* widget);
// Lets queued events and paints run.
void ProcessEvents(int rounds = 3);

// Paths in the build tree.
std::string GuiProgramPath();
std::string BuildFolder();

}  // namespace veltrano::testing
