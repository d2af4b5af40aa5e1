// The connected-time display: seconds since a start moment, refreshed by timer 1 every second,
// as "HH:MM:SS", then "1 Day HH:MM:SS" / "N Days HH:MM:SS" ("N天 HH:MM:SS" in Chinese). The
// current time comes from the platform clock. A clock set back restarts the count at zero.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace veltrano::ui {

class CChronometer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTimerTick = 1;
  static constexpr int kTickPeriodMs = 1000;

  explicit CChronometer(QWidget* parent = nullptr);

  // Counts from `start_seconds` (seconds since 1970): elapsed 0, first text, shown, timer 1.
  void Start(int64_t start_seconds);
  // Kills timer 1 and hides the display.
  void Stop();
  // One tick of timer 1: elapsed time from the clock, new text.
  void Tick();

  // Stores the text and repaints at once.
  void SetText(const QString& text);
  QString Text() const { return text_; }
  int64_t Elapsed() const { return elapsed_; }
  int64_t StartTime() const { return start_; }

  // The text for `elapsed` seconds in the user-interface language.
  static QString ElapsedText(int64_t elapsed, bool chinese);

  QColor background_color = Qt::white;
  QColor text_color{53, 64, 82};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int64_t elapsed_ = 0;
  int64_t start_ = 0;
  bool log_first_tick_ = true;
  QString text_;
};

}  // namespace veltrano::ui
