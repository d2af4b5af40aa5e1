// Confirming a sign-in with a code sent by SMS: a modal dialog over the login window. Send asks
// the orchestrator to text the code and locks itself for 60 seconds (the countdown shows on the
// button); OK signs in again with the typed code. Workers report with WM_USER+11 (sending and
// delivery) and WM_USER+12 (the sign-in); prompts appear on the login window's message bar.
// Ends with OK (signed in, or the device must be bound first: DeviceBinding()) or Cancel.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "engine/EngineContext.h"
#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CImageEdit;
class CImageButton;
class QtMessageSink;

class CDlgPhoneAuth : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 305;
  static constexpr int kTimerResend = 1000;
  static constexpr int kResendSeconds = 60;
  static constexpr uint32_t kMsgSendResult = kWmUser + 11;
  static constexpr uint32_t kMsgVerifyResult = kWmUser + 12;
  enum Control : int {
    kTitle = 1406,
    kPhoneText = 1068,
    kCodeEdit = 1408,
    kSendButton = 1409,
    kOkButton = 1412,
  };

  // `context`: the login window's request record (customer, user, password, the SMS middle
  // token); the dialog works on its own copy. `prompt_owner`: the window whose message bar
  // shows the prompts.
  CDlgPhoneAuth(const std::string& phone, const EngineContext& context, QWidget* prompt_owner);
  ~CDlgPhoneAuth() override;

  // The phone number as shown: the last 15 characters, "Invalid Number" when empty.
  static QString PhoneText(const std::string& phone);

  bool DeviceBinding() const { return device_binding_; }
  std::string DeviceBindingAccount() const { return device_binding_account_; }
  int Countdown() const { return countdown_; }

  // The handler of the workers' messages (GUI thread).
  int64_t OnWorkerMessage(uint32_t message, uint64_t wparam, const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void OnSend();
  void OnOk();
  void OnSendResult(uint32_t code, const QString& text);
  void OnVerifyResult(uint32_t code, const QString& text);
  void OnResendTick();
  void SetSendIdle();
  // Start the workers on their own threads; false when no thread could start.
  bool StartSendWorker();
  bool StartVerifyWorker();
  void Prompt(const QString& text, int kind);

  std::string phone_;
  std::shared_ptr<EngineContext> ctx_;
  std::shared_ptr<QtMessageSink> sink_;
  QWidget* prompt_owner_;
  CImageEdit* code_edit_ = nullptr;
  CImageButton* send_ = nullptr;
  CImageButton* ok_ = nullptr;
  int countdown_ = 0;
  bool device_binding_ = false;
  std::string device_binding_account_;
};

}  // namespace veltrano::ui
