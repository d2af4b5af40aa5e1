// The real window timers: one QTimer per owner and number, parented to the owner.
#pragma once

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

class QtUiTimers : public UiTimers {
 public:
  void Set(QObject* owner, int id, int period_ms, Tick tick) override;
  void Kill(QObject* owner, int id) override;
  bool IsActive(QObject* owner, int id) const override;
  int Period(QObject* owner, int id) const override;

 private:
  QTimer* Find(QObject* owner, int id) const;
};

}  // namespace veltrano::ui
