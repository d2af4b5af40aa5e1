// The login window: one window with the pages of signing in (customer ID, password, browser
// sign-in, one-time code ...). Every action starts the credential-validation worker on its own
// thread; the worker reports through the window's message sink and the window reacts on the GUI
// thread. It ends with OK once the session token is stored (the main window follows), with
// Cancel when it is closed or the privacy policy is declined.
#pragma once

#include <QString>
#include <QVector>
#include <memory>
#include <optional>
#include <string>

#include "auth/LoginPage.h"
#include "auth/LoginStartup.h"
#include "session/EngineContext.h"
#include "ui/skin/CSkinDialog.h"
#include "upgrade/UpgradeCheck.h"

class QLabel;

namespace veltrano {
class InstallerDownload;
}

namespace veltrano::ui {

class CCustomCheckbox;
class CDlgSubChangePass;
class CDlgSubForgetPassword;
class CDlgSubOtpBind;
class CDlgSubTeam;
class CHyperlink;
class CImageButton;
class CImageEdit;
class CRotateStatic;
class QtMessageSink;

class CLoginDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 220;

  // Timers of the window.
  static constexpr int kTimerConsent = 1000;    // 50 ms: the privacy policy dialog
  static constexpr int kTimerInstaller = 1002;  // 300 ms: start the verified installer
  static constexpr int kInstallerDelayMs = 300;
  static constexpr int kTimerPhone = 1001;     // 100 ms: the SMS verification dialog
  static constexpr int kTimerWatchdog = 1003;  // 30 s: no result yet
  static constexpr int kTimerUnbusy = 1004;    // 5 s: the page becomes usable again
  static constexpr int kWatchdogMs = 30000;

  // Control IDs (also the controls' object names, for tests and the gallery).
  enum Control : int {
    kCustomerEdit = 1030,
    kUserEdit = 1031,
    kPasswordEdit = 1032,
    kLoginButton = 1,
    kContinueButton = 1300,
    kCustomerRow = 1097,
    kToggleLink = 1100,
    kBackButton = 1107,
    kCodePrompt = 1126,
    kVerifyButton = 1127,
    kLostPhone = 1128,
    kForgotLink = 1429,
    kDingTalkButton = 1622,
    kSsoButton = 1625,
    kLoadingSpinner = 1155,
    kLoadingText = 1156,
    kAutoLoginCheck = 1421,
    kRememberCheck = 1158,
    kOuterAutoLoginCheck = 1160,
    kExternalNote = 1426,
    kVersionText = 1080,
    kTeamBack = 1149,
    kTeamTitle = 1152,
  };
  // The six code boxes, left to right.
  static constexpr int kDigitBoxes[6] = {1345, 1344, 1343, 1342, 1341, 1340};

  // `command_line`: the program's command line (the reason of a forced restart).
  explicit CLoginDlg(QString command_line, QWidget* parent = nullptr);
  ~CLoginDlg() override;

  LoginPage Page() const;
  const EngineContext& Context() const { return *ctx_; }
  bool Busy() const { return busy_; }
  bool LoadingShown() const { return loading_; }
  // The one installer download of this window (it may outlive its progress window).
  InstallerDownload& Download() { return *download_; }
  // The sink the workers report to (tests post worker messages through it like a worker).
  MessageSink* Sink() const;
  // The sub-pages (4, 7, 9, 10).
  CDlgSubOtpBind* BindPage() const { return bind_page_; }
  CDlgSubForgetPassword* ForgetPasswordPage() const { return forget_page_; }
  CDlgSubTeam* TeamPage() const { return team_page_; }
  CDlgSubChangePass* ChangePasswordPage() const { return change_page_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;
  void done(int result) override;

 private:
  friend class LoginGallery;  // shows the pages in their states

  // Building (CLoginDlg.cpp).
  void BuildControls();
  void LayOutExternalButtons();
  void Start();

  // Pages and actions (CLoginDlg.cpp).
  void ShowPage();
  void SetPage(LoginPage page);
  void SetBusy(bool busy);
  void ShowPrompt(const QString& text, int kind);
  void ShowTextPrompt(uint32_t text_id, int kind = 0);
  void StartSignIn();
  void PressPrimary();
  bool TakeGuard();
  // Busy for a sign-in step that needs the guard; not busy again (and false) without it.
  bool BusyWithGuard();
  void ReadEdits();
  void OnContinue();
  void OnLogin();
  void OnExternal(int method);
  void OnCustomerRow();
  void OnToggle();
  void OnVerify();
  void OnBack();
  void BuildSubPages();
  void OnForgotPassword();
  void OnLostPhone();
  void OnOrganizationChosen(const QString& organization_id);
  void LeaveSubPage(bool forget_password);
  void PasteDigits(int first_box);
  void OnPhoneTimer();
  void ShowDeviceBinding(const QString& account_name);
  void OnEditMessage(uint32_t message, quint64 control_id, qint64 lparam);
  void UpdatePrimaryEnabled();
  bool PageHasData() const;
  void ClearDigitBoxes();
  void ClearPassword();

  // Worker messages and results (LoginDlgResults.cpp).
  int64_t OnWorkerMessage(uint32_t message, uint64_t wparam, int64_t lparam,
                          const std::string& text);
  // `orchestrator_code`: the answer's own "code" when the orchestrator refused the sign-in.
  void OnSignInResult(uint32_t code, const QString& text, int64_t orchestrator_code = 0);
  void OnSignInSuccess();
  void OnOtherResult(uint32_t code, QString text, int64_t orchestrator_code);
  void OnDiscoveryFailure(uint32_t code, const QString& text);
  void OnOtpRequired();
  void OnVersionTooLow(const QString& text);
  void OfferAutomaticFix(const QString& message, uint32_t code, bool discovery_wording);
  void SetLoadingDisplay(bool on);
  void OnConsentTimer();
  QString ExternalMethodName() const;

  // The upgrade offered at sign-in (LoginDlgUpgrade.cpp).
  int64_t OnUpgradeOffer(int64_t info_address);
  void RunUpgradeOffer();
  void OnUpgradeChosen();
  void OnDownloadFinished(int result, bool cancelled_by_user);
  void OnInstallerTimer();
  void EndUpgradeOffer(const QString& error_text);

  QString command_line_;
  LoginSwitches switches_;
  std::shared_ptr<EngineContext> ctx_;
  std::shared_ptr<QtMessageSink> sink_;
  LoginPage return_page_ = LoginPage::CustomerIdPage;
  bool busy_ = false;
  bool loading_ = false;
  bool started_ = false;
  bool guard_refused_ = false;
  bool password_field_cleared_ = false;
  std::optional<UpgradeInfo> upgrade_info_;  // the offer of the last sign-in check
  std::unique_ptr<InstallerDownload> download_;
  QWidget* upgrade_overlay_ = nullptr;
  std::string phone_number_;  // of the SMS verification the worker asked for

  CImageEdit* customer_edit_ = nullptr;
  CImageEdit* user_edit_ = nullptr;
  CImageEdit* password_edit_ = nullptr;
  CImageButton* continue_button_ = nullptr;
  CImageButton* login_button_ = nullptr;
  CImageButton* customer_row_ = nullptr;
  CHyperlink* toggle_link_ = nullptr;
  CHyperlink* forgot_link_ = nullptr;
  CImageButton* back_button_ = nullptr;
  QLabel* code_prompt_ = nullptr;
  QVector<CImageEdit*> digit_boxes_;
  CImageButton* verify_button_ = nullptr;
  CHyperlink* lost_phone_ = nullptr;
  CImageButton* dingtalk_button_ = nullptr;
  CImageButton* sso_button_ = nullptr;
  QLabel* external_note_ = nullptr;
  CRotateStatic* loading_spinner_ = nullptr;
  QLabel* loading_text_ = nullptr;
  CCustomCheckbox* auto_login_ = nullptr;
  QLabel* auto_login_text_ = nullptr;
  CCustomCheckbox* remember_ = nullptr;
  QLabel* remember_text_ = nullptr;
  CCustomCheckbox* outer_auto_login_ = nullptr;
  QLabel* outer_auto_login_text_ = nullptr;
  QLabel* version_text_ = nullptr;
  CImageButton* team_back_ = nullptr;
  QLabel* team_title_ = nullptr;
  CDlgSubOtpBind* bind_page_ = nullptr;
  CDlgSubForgetPassword* forget_page_ = nullptr;
  CDlgSubTeam* team_page_ = nullptr;
  CDlgSubChangePass* change_page_ = nullptr;
};

}  // namespace veltrano::ui
