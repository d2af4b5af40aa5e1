// The desktop program's start: settings, language, log, single instance (a second copy hands its
// command line to the running copy and ends without a window), then the login window and, when
// it ends with OK, the main window.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "auth/LaunchArguments.h"

class QWidget;

namespace veltrano::ui {

class CVeltranoApp : public QObject {
  Q_OBJECT

 public:
  // `arguments`: the program's arguments without its name (a redirect URL, "-logout ...").
  explicit CVeltranoApp(const std::vector<std::string>& arguments);
  ~CVeltranoApp() override;

  // The start routine; returns the process's exit status.
  int Run();

  // What the login window is told: the restart line of a start after a forced log-out, else
  // empty.
  const QString& commandLine() const { return command_line_; }

  // 2052 when VELTRANO_LANG says so or the user's UI language is simplified Chinese, else 1033.
  static uint32_t DetectUiLanguage();

  // The machine-wide sign-in guard (held for the life of the process once taken).
  static bool TakeSignInGuard();

  // The window that comes to the front when a second copy starts (the one running now).
  void SetFrontWindow(QWidget* window);

 signals:
  // A second copy started: the running window restores itself and comes to the front.
  void secondCopyStarted(const QString& command_line);

 private:
  // True when this process is a second copy (its command line was handed over).
  bool HandOverToRunningCopy();
  void BringFrontWindowForward();

  LaunchArguments launch_;
  std::string given_;  // the arguments as given, space-joined
  QString command_line_;
  QWidget* front_window_ = nullptr;
};

}  // namespace veltrano::ui
