/*
 * Runs the SMS sign-in confirmation. Send and OK each start a detached worker with a request built
 * from the dialog's own context copy, and each worker reports through a message sink that
 * OnWorkerMessage routes by id to OnSendResult or OnVerifyResult. Once a send has started, Send
 * stays locked behind a one-second countdown timer; SetSendIdle and done both stop that timer. A
 * verify result either ends the dialog (with OK, or with Cancel after the stored session is wiped)
 * or leaves it open with an error on the owner's message bar.
 */
#include "ui/login/CDlgPhoneAuth.h"

#include <QKeyEvent>
#include <QPointer>
#include <system_error>
#include <thread>

#include "auth/LoginState.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/controls/FormEdit.h"
#include "ui/login/LoginPageParts.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 236;
const QColor kLockedGrey{183, 183, 183};

// Fills the numbered text's placeholders with args; Format(410, {code}) puts the code into text
// 410.
QString Format(uint32_t text_id, std::initializer_list<FormatArg> args) {
  return QString::fromStdString(FormatText(UiText(text_id).toStdString(), args));
}

// Maps a send failure code to a text id. 0 means there is no fixed text, and OnSendResult then
// uses text 1629 with the code filled in.
uint32_t SendFailureText(uint32_t code) {
  switch (code) {
    case 426:
      return 209;
    case 422:
      return 212;
    case 423:
      return 210;
    case 424:
      return 211;
    case kSmsUnusableAnswer:
      return 215;
    case kSmsDeliveryPending:
      return 1614;
    case 12029:
      return 1352;
    case 12007:
      return 1364;
    default:
      return 0;
  }
}

}  // namespace

CDlgPhoneAuth::CDlgPhoneAuth(const std::string& phone, const EngineContext& context,
                             QWidget* prompt_owner)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(kWidth, kHeight),
                      prompt_owner, true),
      phone_(phone),
      ctx_(std::make_shared<EngineContext>(context)),
      prompt_owner_(prompt_owner) {
  QPointer<CDlgPhoneAuth> self(this);
  // The guarded pointer drops worker messages that arrive after the dialog is gone.
  sink_ = std::shared_ptr<QtMessageSink>(new QtMessageSink([self](const Message& m) -> int64_t {
                                           return self ? self->OnWorkerMessage(m) : 0;
                                         }),
                                         [](QtMessageSink* sink) { sink->deleteLater(); });
  ctx_->notifyWindow = sink_.get();

  AddText(kTitle, UiText(1233), QRect(24, 18, kWidth - 48, 28), PageTitleFont(), colors::kDarkText);
  // With no phone number, the line shows a fixed text instead of the number.
  const std::string shown = PhoneNumberShown(phone);
  AddText(kPhoneText, phone.empty() ? UiText(5032) : QString::fromStdString(shown),
          QRect(24, 54, kWidth - 48, 24), DialogFont(15, 16), colors::kDarkText);

  code_edit_ = MakeFormEdit(this, kCodeEdit, UiText(197), false);
  code_edit_->setGeometry(36, 96, 212, 38);
  send_ = MakePrimaryButton(this, kSendButton, UiText(237));
  send_->setFont(DialogFont(14, 16));
  send_->setGeometry(256, 96, 88, 38);
  connect(send_, &QAbstractButton::clicked, this, &CDlgPhoneAuth::OnSend);
  ok_ = MakePrimaryButton(this, kOkButton, UiText(576));
  ok_->setGeometry(36, 162, kWidth - 72, 40);
  connect(ok_, &QAbstractButton::clicked, this, &CDlgPhoneAuth::OnOk);
}

CDlgPhoneAuth::~CDlgPhoneAuth() { ctx_->notifyWindow = nullptr; }

void CDlgPhoneAuth::Prompt(const QString& text, int kind) {
  if (text.isEmpty()) return;
  CDlgTopPrompt::Show(prompt_owner_, text, kind, CDlgTopPrompt::kOwnerLogin);
}

void CDlgPhoneAuth::OnSend() {
  // Send is not marked busy here; the lock starts only when the worker reports that sending has
  // started.
  if (!send_->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(prompt_owner_);
  if (!StartWorker(&SendSmsCode, {})) Prompt(UiText(1256), CDlgTopPrompt::kError);
}

void CDlgPhoneAuth::OnOk() {
  if (!ok_->isEnabled()) return;
  SetButtonBusy(ok_, true);
  CDlgTopPrompt::CloseCurrent(prompt_owner_);
  const QString code = EditText(code_edit_).trimmed();
  // The cue's own words typed in count as nothing typed.
  if (!IsUsableVerificationCode(code.toStdString()) || code == UiText(197)) {
    Prompt(UiText(198), CDlgTopPrompt::kError);
    SetButtonBusy(ok_, false);
    return;
  }
  if (!StartWorker(&VerifySmsSignIn, code.toStdString())) {
    Prompt(UiText(1256), CDlgTopPrompt::kError);
    SetButtonBusy(ok_, false);
  }
}

// Both workers get the same request: Send passes an empty code, OK passes the trimmed typed code.
// The credentials come from the copy made at construction, so later changes to the login window's
// record do not reach this request.
bool CDlgPhoneAuth::StartWorker(uint32_t (*worker)(const PhoneAuthRequest&),
                                const std::string& code) {
  PhoneAuthRequest request;
  request.customerId = ctx_->customerId;
  request.userName = ctx_->userName;
  request.password = ctx_->password;
  request.phoneNumber = phone_;
  request.code = code;
  request.smsMiddleToken = ctx_->phoneMiddleToken;
  request.authUrl = ctx_->authUrl;
  request.credentialsEdited = CredentialsEdited();
  request.autoLogin = ctx_->autoLogin;
  request.window = sink_.get();
  // The worker holds a share of the sink: a late report after the dialog closed finds nobody.
  auto sink = sink_;
  try {
    std::thread([worker, request, sink] { worker(request); }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "Failed to start the SMS worker: %s", {error.what()});
    return false;
  }
  return true;
}

int64_t CDlgPhoneAuth::OnWorkerMessage(const Message& m) {
  // Other message ids are ignored, and every message returns 0.
  if (m.id == kWmSmsSendResult)
    OnSendResult(static_cast<uint32_t>(m.wparam), QString::fromStdString(m.text));
  else if (m.id == kWmSmsVerifyResult)
    OnVerifyResult(static_cast<uint32_t>(m.wparam), m.lparam, QString::fromStdString(m.text));
  return 0;
}

void CDlgPhoneAuth::OnSendResult(uint32_t code, const QString& given) {
  // There are three outcomes. Started locks Send and begins the countdown. Code 0 only shows an
  // information prompt and leaves any lock as it is. Any other code unlocks Send and shows an
  // error.
  if (code == kSmsSendStarted) {
    // Locked until the countdown ends, whatever the delivery says meanwhile.
    send_->setEnabled(false);
    send_->gradient_fill = false;
    send_->disabled_color = send_->border_color = kLockedGrey;
    countdown_ = kResendSeconds;
    send_->setText(QStringLiteral("%1s").arg(countdown_));
    UiTimers::Current().Set(this, kTimerResend, 1000, [this] { OnResendTick(); });
    return;
  }
  if (code == 0) {
    Prompt(UiText(213), CDlgTopPrompt::kInformation);
    return;
  }
  SetSendIdle();
  QString text = given;
  if (text.isEmpty()) {
    const uint32_t id = SendFailureText(code);
    text = id ? UiText(id) : Format(1629, {code});
  }
  WriteLog(text.toStdString(), kLogError);
  Prompt(text, CDlgTopPrompt::kError);
}

// The button shows 60s when the lock starts and again on the first tick, then counts down by one
// each second. The tick that finds 0 unlocks Send, about 61 seconds after the start.
void CDlgPhoneAuth::OnResendTick() {
  if (countdown_ > 0) {
    send_->setText(QStringLiteral("%1s").arg(countdown_));
    send_->update();
    --countdown_;
    return;
  }
  SetSendIdle();
}

// Stops the timer so the countdown cannot carry on, then restores Send's normal text and clears
// its busy state.
void CDlgPhoneAuth::SetSendIdle() {
  UiTimers::Current().Kill(this, kTimerResend);
  countdown_ = 0;
  send_->setText(UiText(237));
  SetButtonBusy(send_, false);
}

void CDlgPhoneAuth::OnVerifyResult(uint32_t code, int64_t orchestrator_code, const QString& given) {
  SetButtonBusy(ok_, false);
  // Cleared on every result, so DeviceBinding reports only the outcome of the latest verification.
  device_binding_ = false;
  QString text;
  switch (code) {
    case 0:
      done(kResultOk);
      return;
    case kSmsUnusableAnswer:
      text = Format(410, {code});
      break;
    case kSmsApprovalTimedOut:
      text = UiText(1235);
      break;
    // This also ends with OK; DeviceBinding tells the caller that the device must be bound before
    // signing in.
    case kSmsDeviceBindRequired:
      device_binding_ = true;
      done(kResultOk);
      return;
    case 12002:
    case 12029:
      text = UiText(1352);
      break;
    case 12007:
      text = UiText(1364);
      break;
    default:
      text = given.isEmpty() ? Format(410, {code}) : given;
      // The saved session is no good any more: decided on the numbers, not on the words.
      if (SmsVerifyFailureForgetsToken(code, orchestrator_code)) {
        // A 401 in either the worker's code or the orchestrator's code replaces the text with text
        // 221.
        if (code == 401 || orchestrator_code == 401) text = UiText(221);
        session_forgotten_ = true;
        // Both stored values are blanked even when one write fails; each failure is only logged.
        uint32_t error = 0;
        for (const char* key : {"Password", "AuthToken"})
          if (!SetSettingString(key, "", &error))
            WriteLogF(kLogError, "Failed to save %s to registry, error code:%u", {key, error});
        WriteLog(text.toStdString(), kLogError);
        Prompt(text, CDlgTopPrompt::kError);
        done(kResultCancel);
        return;
      }
      break;
  }
  WriteLog(text.toStdString(), kLogError);
  Prompt(text, CDlgTopPrompt::kError);
}

void CDlgPhoneAuth::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    OnOk();
    return;
  }
  CMessageDlgBase::keyPressEvent(event);
}

// The timer is killed first because its callback captures this and must not fire once the dialog
// has ended.
void CDlgPhoneAuth::done(int result) {
  UiTimers::Current().Kill(this, kTimerResend);
  CMessageDlgBase::done(result);
}

}  // namespace veltrano::ui
