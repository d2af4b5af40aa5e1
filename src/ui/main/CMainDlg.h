// The main window: navigation column on the left, one page at a time on the right (home,
// settings, log, account, about). It owns the session's connect, statistics and disconnect
// workers; they report through the window's message sink and the window turns the messages into
// state changes, message bars, reconnects and the end of the session (which may relaunch the
// program). It closes only through the end of the session; the close box hides it.
//
// Messages from workers (the sink delivers them on the GUI thread): WM_USER+1 log line,
// WM_USER+3 connect result, WM_USER+6 tunnel event (code 0: traffic counters), WM_USER+13
// disconnect finished, WM_USER+14 session ended, WM_USER+16 retry asked by the retry panel,
// WM_USER+15 diagnosis result, WM_USER+19 hotspot state, WM_USER+7 the settings page's password
// change, WM_USER+9 upgrade check result (WM_USER+2: the check could not run). The notice
// workers answer with WM_USER+3: 24530 a running upgrade notice after a 502, 24531 a notice
// found on activation, 4000 none.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/EngineState.h"
#include "platform/MessageSink.h"
#include "ui/main/TrafficRates.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/skin/CSkinDialog.h"

class QLabel;
class QWidget;

namespace veltrano {
class SystemEventMonitor;
}

namespace veltrano::ui {

class CChronometer;
class CImageButton;
class CLayerDlg;
class CMainTray;
class CRotateStatic;
class CSubDlgSetting;
class CSuperListCtrl;
class QtMessageSink;

class CMainDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 102;
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 480;
  static constexpr int kPanelWidth = 171;

  // Timers of the window (ids and periods).
  static constexpr int kTimerAnimation = 1001;  // 400 ms: states 2 and 3
  static constexpr int kTimerReconnectAnimation = 1005;
  static constexpr int kAnimationMs = 400;
  static constexpr int kTimerConnectWatchdog = 1006;
  static constexpr int kConnectWatchdogMs = 40000;
  static constexpr int kTimerPasswordChanged = 1007;
  static constexpr int kTimerStartup = 1008;
  static constexpr int kStartupMs = 1000;
  static constexpr int kTimerSwitchMode = 1009;
  static constexpr int kTimerCheckResult = 1010;
  static constexpr int kCheckResultMs = 5000;
  static constexpr int kTimerKickedOff = 1011;
  static constexpr int kTimerDirectoryChange = 1012;
  static constexpr int kNoticeDelayMs = 100;
  static constexpr int kTimerTrayRetry = 1013;
  static constexpr int kTrayRetryMs = 2000;
  static constexpr int kTimerUnlockRestore = 1014;
  static constexpr int kUnlockRestoreMs = 25000;
  // Upgrade: the next check (checkingPeriod, clamped) and the offer after a check.
  static constexpr int kTimerUpgradeCheck = 1002;
  static constexpr int kTimerUpgradeOffer = 1004;
  // The window's own message: the session was unlocked (from the system-event thread).
  static constexpr uint32_t kMsgUnlocked = kWmUser + 200;
  // The window's own message: the dial starts (wParam 1) or ended (0), from the connect worker.
  static constexpr uint32_t kMsgDialWatchdog = kWmUser + 201;
  static constexpr int kTimerDialWatchdog = 1003;
  static constexpr int kDialWatchdogMs = 120000;

  // Control IDs (also the controls' object names, for tests and the gallery).
  enum Control : int {
    kNavHome = 1003,
    kNavSettings = 1005,
    kNavLog = 1006,
    kNavAccount = 1007,
    kUserName = 1001,
    kAvatar = 1002,
    kProductLogo = 1026,
    kPageTitle = 1016,
    kReceiveValue = 1008,
    kReceiveUnit = 1009,
    kSendValue = 1011,
    kSendUnit = 1012,
    kConnectButton = 1010,
    kElapsed = 1046,
    kTrafficControlText = 1130,
    kLogList = 1040,
    kViewAll = 1066,
    kSwitchAccount = 1071,
    kQuit = 1418,
    kAccountCustomer = 1402,
    kAccountUser = 1404,
    kVersionText = 1027,
    kCompanyText = 1028,
    kRightsText = 1029,
    kUpgradeButton = 1055,
    kUpgradeSpinner = 1092,
    kPolicyLink = 1060,
    kAgreementLink = 1063,
    kLinksJoint = 1087,
    kLinksPicture = 1062,
    kHomePicture = 1000,
    kReceiveIcon = 1013,
    kSendIcon = 1014,
    kDecoration = 1015,
    kElapsedIcon = 1045,
  };
  enum Page : int {
    kPageHome = 0,
    kPageSettings = 1,
    kPageLog = 2,
    kPageAccount = 3,
    kPageAbout = 4
  };

  // `auto_connect`: timer 1008 connects once after start (as after a sign-in).
  explicit CMainDlg(QWidget* parent = nullptr, bool auto_connect = true);
  ~CMainDlg() override;

  int CurrentPage() const { return page_; }
  ConnectionStep Step() const;
  bool Reconnecting() const { return reconnecting_; }
  int AutomaticRetries() const { return automatic_retries_; }
  CDlgToolbar* RetryPanel() const { return retry_panel_; }
  CMainTray* Tray() const { return tray_; }
  CSubDlgSetting* SettingsPage() const { return settings_page_; }
  // The sink the workers report to (tests post engine messages through it like a worker).
  MessageSink* Sink() const;

  // Sample times of the traffic rates: a monotonic clock in milliseconds (tests inject theirs).
  void SetRateClock(std::function<int64_t()> now_ms);

  // The UI-thread handler of a worker's message.
  int64_t OnWorkerMessage(const Message& message);

  // Restores the window and brings it to the front.
  void BringToFront();

  // Operations of the window (also used by the tray and the settings page).
  void ShowPage(int page);
  void ShowMessageBar(const QString& text, int kind);
  void ShowMessageBarId(uint32_t text_id, int kind);
  void CloseMessageBar();
  void EndSessionWith(int32_t reason);
  void AskSwitchAccount();
  void AskThenEndSession(QDialog* prompt, int32_t reason);
  void AskQuit();
  // A diagnosis upload met status 502 while a notice was fetched: show it (or text 1631).
  void ShowUploadNotice();
  // The upgrade offer of the latest check (the about page's button, timer 1004).
  void OpenUpgradeOffer();
  bool UpgradeBadgeShown() const;

  // Network diagnosis (MainDlgDiagnosis.cpp): the settings page's "Start" and the result window.
  void StartSettingsDiagnosis();
  void CloseCheckResult();

 signals:
  // The window finished its session: the program goes on as the reason says.
  void sessionEnded(int reason);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void OnCommand(int command_id) override;
  void PaintForeground(QPainter& painter) override;

 private:
  friend class MainGallery;

  void BuildNavigation();
  void BuildHomePage();
  void BuildLogPage();
  void BuildAccountPage();
  void BuildAboutPage();
  void BuildAboutLinks();
  void OnStartupTimer();

  // Connection state and the connect button.
  void SetStep(ConnectionStep step);
  void SetButtonLook(bool filled);
  void OnConnectClicked();
  void BeginConnect();
  void OnAnimationTick();
  void OnReconnectAnimationTick();
  void ResetCounters(const QString& value);
  void ShowRates(uint64_t send_bps, uint64_t receive_bps);
  void NameRates();
  void UpdateHomeVisibility();

  // Workers.
  void StartConnect(int32_t reason);
  void StartDisconnect(bool clear_routes, bool notify, int32_t reason, bool wait);
  bool StartStatistics();
  void CloseChildDialogs();

  // Engine messages (MainDlgResults.cpp).
  void OnTrafficSample(const std::string& text);
  void OnTunnelEvent(uint64_t code, int64_t lparam, const std::string& text);
  void OnDisconnectFinished(int32_t reason);
  void OnConnectResult(uint32_t code, int64_t lparam, const std::string& text);
  void EndFailedAttempt(uint32_t code, const QString& text);
  void ShowRetryPanel();
  void OnSessionEnded(int32_t reason);
  // The notice `make_notice` builds opens after a moment; closing it ends the session.
  void ScheduleAccountNotice(int timer_id, std::function<QDialog*()> make_notice,
                             int32_t end_reason);
  void OnSettingsPasswordResult(uint32_t code, const std::string& text);
  void ShowSavedRecoveryCode();
  void AddLogLine(const std::string& line);
  // The log page (MainDlgLogPage.cpp).
  void OnViewAll();
  void TrimLogList();

  void OnUnlockRestoreTimer();

  // Orchestrator notices (MainDlgNotices.cpp).
  static constexpr uint32_t kResultRunningNotice = 24530;
  void InstallNoticeCheck();
  void RequestNotice(uint32_t message);
  void ShowRunningNotice(bool disconnect);
  void ShowActivationNotice();
  // The tray state of a connection; retried once by timer 1013 when the shell was busy.
  void UpdateTrayConnected();
  // Timer 1003 around a dial (MainDlgDialWatchdog.cpp).
  void InstallDialWatchdog();
  void OnDialWatchdog(bool dialing);
  // Upgrade checks, the about page's button and the offer (MainDlgUpgrade.cpp).
  void BuildUpgradeControls();
  void StartupUpgradeCheck();
  void OnAboutPageShown();
  void StartUpgradeCheck();
  int64_t OnUpgradeCheckResult(uint32_t message, uint64_t wparam, int64_t lparam);
  void ArmUpgradeCheck();
  void RefreshUpgradeButton(bool available, bool badge);
  void OnUpgradeOfferTimer();
  void OnUpgradeOfferFinished(int result, bool forced, const std::string& checksum);
  void StopUpgradeActivities();
  // Diagnosis, the TLS check and the fix prompt (MainDlgDiagnosis.cpp).
  void OnDiagnosisResult(uint64_t result);
  void ShowCheckResult(uint64_t bits);
  void RunTlsCheck(const QString& text, uint32_t code);
  void OfferServiceRepair(const QString& text);
  void OfferIpsecFix();

  std::shared_ptr<QtMessageSink> sink_;
  std::unique_ptr<SystemEventMonitor> system_events_;
  int page_ = -1;
  bool auto_connect_;
  bool reconnecting_ = false;
  bool quitting_ = false;
  bool session_ending_ = false;
  bool hotspot_shared_ = false;
  bool retry_requested_ = false;
  bool switch_mode_pending_ = false;
  int automatic_retries_ = 0;
  int animation_ticks_ = 0;
  QString animation_base_;
  TrafficHistory traffic_;
  std::function<int64_t()> now_ms_;
  std::shared_ptr<EngineThread> connect_thread_;
  std::shared_ptr<EngineThread> disconnect_thread_;

  QLabel* user_name_ = nullptr;
  QLabel* page_title_ = nullptr;
  CImageButton* nav_[4] = {};
  CImageButton* connect_button_ = nullptr;
  QLabel* receive_value_ = nullptr;
  QLabel* receive_unit_ = nullptr;
  QLabel* send_value_ = nullptr;
  QLabel* send_unit_ = nullptr;
  QLabel* receive_caption_ = nullptr;
  QLabel* send_caption_ = nullptr;
  QLabel* traffic_control_ = nullptr;
  QLabel* receive_icon_ = nullptr;
  QLabel* send_icon_ = nullptr;
  QLabel* divider_ = nullptr;
  QLabel* elapsed_icon_ = nullptr;
  CChronometer* elapsed_ = nullptr;
  QWidget* home_page_ = nullptr;
  QWidget* log_page_ = nullptr;
  QWidget* account_page_ = nullptr;
  QWidget* about_page_ = nullptr;
  CSubDlgSetting* settings_page_ = nullptr;
  CSuperListCtrl* log_list_ = nullptr;
  CLayerDlg* layer_ = nullptr;
  CMainTray* tray_ = nullptr;
  QPointer<CDlgToolbar> retry_panel_;
  bool log_trim_pending_ = false;
  QStringList log_tail_;
  int log_lines_before_ = 0;
  QPointer<QWidget> prompt_;  // the one open modal prompt (stop, quit, switch, notice)

  CImageButton* upgrade_button_ = nullptr;
  QLabel* upgrade_badge_ = nullptr;
  CRotateStatic* upgrade_spinner_ = nullptr;
  QPointer<QWidget> upgrade_offer_;
  std::shared_ptr<EngineThread> upgrade_check_thread_;
  std::string upgrade_version_;
  bool upgrade_disabled_ = false;
};

}  // namespace veltrano::ui
