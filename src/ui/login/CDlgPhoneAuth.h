// Confirming a sign-in with a code sent by SMS: a modal dialog over the login window. Send asks
// the orchestrator to text the code and locks itself for 60 seconds (the countdown shows on the
// button); OK signs in again with the typed code. Workers report with WM_USER+11 (sending and
// delivery) and WM_USER+12 (the sign-in); prompts appear on the login window's message bar.
// Ends with OK (signed in, or the device must be bound first: DeviceBinding()) or Cancel.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "auth/PhoneVerification.h"
#include "session/EngineContext.h"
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

  bool DeviceBinding() const { return device_binding_; }
  // The verification showed the saved session is no longer good: the login window forgets its
  // password too (the dialog ended with Cancel).
  bool SessionForgotten() const { return session_forgotten_; }
  int Countdown() const { return countdown_; }

  // The handler of the workers' messages (GUI thread).
  int64_t OnWorkerMessage(const Message& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  friend class LoginGallery;  // shows the page in its states
  void OnSend();
  void OnOk();
  void OnSendResult(uint32_t code, const QString& text);
  void OnVerifyResult(uint32_t code, int64_t orchestrator_code, const QString& text);
  void OnResendTick();
  void SetSendIdle();
  // Starts a worker on its own thread; false when no thread could start.
  bool StartWorker(uint32_t (*worker)(const PhoneAuthRequest&), const std::string& code);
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
  bool session_forgotten_ = false;
};

}  // namespace veltrano::ui
