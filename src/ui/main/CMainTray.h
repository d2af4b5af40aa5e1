// The notification-area icon of the main window: icon 128 (normal) or 1091 (warning), the tip
// "ZORVIK <state>", a menu with Open and Exit, a click or double click restores the window.
// Desktops without a tray (offscreen, a bare X server) get no icon; that is logged once and the
// window stays reachable (its close box then minimises instead of hiding).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace veltrano::ui {

class CMainTray : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIconNormal = 128;
  static constexpr int kIconWarning = 1091;
  static constexpr int kStateReconnecting = 4;
  static constexpr int kTipLimit = 127;
  static constexpr int kCommandOpen = 32774;
  static constexpr int kCommandExit = 32775;

  explicit CMainTray(QObject* parent = nullptr);
  ~CMainTray() override;

  // Whether an icon is shown (the desktop has a tray).
  bool Available() const { return icon_ != nullptr; }

  // Tip of `state` (0-3 the connection steps, 4 reconnecting); icon 128 when `icon_selector`
  // is 1, else 1091. False when the change did not reach the notification area because its host
  // was away at that moment (a panel restarting: the shell was busy); logged.
  bool Update(int state, int icon_selector);
  void ShowReconnectBalloon();
  void RemoveBalloon();
  // The end of the session: the icon goes.
  void Remove();

  int State() const { return state_; }
  int IconId() const { return icon_id_; }
  QString Tip() const { return tip_; }
  // "ZORVIK" + " " + the state's text, cut to 127 characters.
  static QString TipText(int state);
  QMenu* Menu() const { return menu_; }

  // Whether the desktop's tray host is there right now; tests put in their own answer.
  static void SetHostProbe(std::function<bool()> probe);

 signals:
  // Open (also a click on the icon) and Exit.
  void openRequested();
  void exitRequested();

 private:
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  int state_ = 0;
  int icon_id_ = kIconWarning;
  QString tip_;
};

}  // namespace veltrano::ui
