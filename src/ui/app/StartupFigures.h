// Start-up figures for the benchmark script: with VELTRANO_STARTUP_FIGURES=1 the program prints
// how long it took from the process's start to the first paint of its first window, and its
// memory then, and ends. Without the variable nothing is watched.
#pragma once

#include <QObject>

class QWidget;

namespace veltrano::ui {

class StartupFigures : public QObject {
  Q_OBJECT

 public:
  static void WatchFirstPaint(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit StartupFigures(QObject* parent) : QObject(parent) {}
  bool reported_ = false;
};

}  // namespace veltrano::ui
