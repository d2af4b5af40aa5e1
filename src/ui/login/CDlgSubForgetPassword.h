// Login page 7: resetting a forgotten password. Stage 0 takes the account name and asks how the
// account may be reset; stage 1 sends a code by SMS or e-mail (each Send locked for 60 s) and
// submits the new password with it, checked first against the tenant's rules. Four workers do
// the requests and report with WM_USER+24, +29, +30 and +25.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "session/EngineContext.h"

class QLabel;

namespace veltrano::ui {

class CHyperlink;
class CImageButton;
class CImageEdit;
class QtMessageSink;

class CDlgSubForgetPassword : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 545;
  static constexpr int kTimerSmsResend = 1000;
  static constexpr int kTimerMailResend = 1001;
  static constexpr int kResendSeconds = 60;
  enum Control : int {
    kBack = 1097,
    kVerifyTitle = 1490,
    kCustomerLabel = 1473,
    kAccountEdit = 1132,
    kSubmit = 1429,
    kResetTitle = 1492,
    kNewPassword = 1134,
    kConfirmPassword = 1135,
    kNewWarning = 1148,
    kConfirmWarning = 1149,
    kMaskedPhone = 1569,
    kMaskedMailbox = 1493,
    kCodeEdit = 1136,
    kSendSms = 1570,
    kSendMail = 1571,
    kSwitch = 1100,
    kConfirm = 1138,
  };

  explicit CDlgSubForgetPassword(QWidget* parent);
  ~CDlgSubForgetPassword() override;

  // Entering the page: the customer as the login window knows it; back to stage 0.
  void Enter(const EngineContext& login_context, const QString& customer_shown);
  int Stage() const { return stage_; }
  const EngineContext& Context() const { return *ctx_; }

  int64_t OnWorkerMessage(const Message& message);

 signals:
  // Back from stage 0, or the password was reset (`reset`): the login window returns to the page
  // the user came from (and forgets the typed password after a reset).
  void leaveRequested(bool reset);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class LoginGallery;  // shows the page in its states
  void ShowStage(int stage);
  void ShowChannel();
  void ClearEdits();
  void OnSubmit();
  void OnSend(bool phone);
  // Send locked for a minute, the countdown on the button.
  void LockSend(bool phone);
  void OnConfirm();
  void OnResendTick(bool phone);
  void StopCountdown(bool phone);
  void OnResult(uint32_t message, uint32_t code, const QString& text);
  void UpdateSubmit();
  bool StartWorker(uint32_t (*worker)(EngineContext&));
  void Prompt(const QString& text, int kind);
  void ShowNotice(int type);

  std::shared_ptr<EngineContext> ctx_;
  std::shared_ptr<QtMessageSink> sink_;
  int stage_ = 0;
  int countdown_[2] = {0, 0};  // e-mail, SMS
  QWidget* stage0_[4] = {};
  QWidget* stage1_[3] = {};
  CImageButton* customer_label_ = nullptr;
  CImageEdit* account_ = nullptr;
  CImageButton* submit_ = nullptr;
  CImageEdit* new_password_ = nullptr;
  CImageEdit* confirm_password_ = nullptr;
  QLabel* new_warning_ = nullptr;
  QLabel* confirm_warning_ = nullptr;
  QLabel* masked_phone_ = nullptr;
  QLabel* masked_mailbox_ = nullptr;
  CImageEdit* code_ = nullptr;
  CImageButton* send_sms_ = nullptr;
  CImageButton* send_mail_ = nullptr;
  CHyperlink* switch_ = nullptr;
  CImageButton* confirm_ = nullptr;
  bool password_typed_ = false;
};

}  // namespace veltrano::ui
