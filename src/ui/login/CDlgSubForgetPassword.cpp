/*
 * Runs the forgotten-password page in two stages that share one EngineContext with detached
 * workers. In stage 0, Submit stores the account name and runs QueryResetMode. A successful result
 * switches to stage 1, where ShowChannel lays out the masked addresses and the SMS or e-mail
 * controls. In stage 1, Send runs a code-sending worker and locks its button behind a one-second
 * countdown timer. Confirm checks the new password and the six-digit code, then runs
 * SubmitPasswordReset. Every worker reports through the sink to OnWorkerMessage and OnResult,
 * which chooses the next stage, a notice or an error prompt.
 */
#include "ui/login/CDlgSubForgetPassword.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <system_error>
#include <thread>
#include <tuple>

#include "auth/NoticeRequest.h"
#include "auth/OrchNotice.h"
#include "auth/OtpSecondFactor.h"
#include "auth/PasswordReset.h"
#include "auth/PasswordRules.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/TextUtils.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/FormEdit.h"
#include "ui/login/LoginPageParts.h"
#include "ui/notices/NoticePresenter.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

// Code under which the notice request reports back, so OnResult can tell it from other failures.
constexpr uint32_t kCodeOrchestratorNotice = 4089;

constexpr int kWidth = 596;
constexpr int kLeft = 148;
constexpr int kColumn = 300;
// Grey given to a locked Send button's border and disabled fill.
const QColor kLockedGrey{183, 183, 183};

// Fills the failure code into the text with the given id.
QString Format(uint32_t text_id, uint32_t code) {
  return QString::fromStdString(FormatText(UiText(text_id).toStdString(), {code}));
}

// The text of a failure without a text of its own; 0 = the "other" text of the message.
uint32_t FailureText(uint32_t message, uint32_t code, bool orchestrator) {
  // Codes shared by every message are checked first. Only then are the message-specific tables
  // used. Example: kWmResetPhoneCodeResult with 423 gives 210, while any message with 4000 gives
  // 1238.
  switch (code) {
    case 4000:
      return 1238;
    case 4081:
      return 215;
    case 12002:
      // The connection failures choose between two texts, depending on whether the orchestrator
      // was contacted.
      return orchestrator ? 1352 : 1083;
    case 12007:
      return orchestrator ? 1364 : 1084;
    case 12029:
      return orchestrator ? 223 : 1085;
    case 502:
    case 4089:
      return 1631;  // the orchestrator is being upgraded
    default:
      break;
  }
  if (message == kWmResetModeResult) {
    switch (code) {
      case kResetMethodUnavailable:
        return 1550;
      case kResetNoService:
        return 1551;
      case kResetNoContact:
        return 1570;
      case kResetNoPhone:
        return 1571;
      case kResetNoMailbox:
        return 1572;
    }
  }
  if (message == kWmResetPhoneCodeResult) {
    switch (code) {
      case 420:
      case 425:
      case 426:
        return 209;
      case 423:
        return 210;
      case 424:
        return 211;
      case kResetSmsPending:
        return 1614;
    }
  }
  if (message == kWmResetMailCodeResult) {
    switch (code) {
      case 451:
        return 1617;
      case 453:
        return 1618;
      case 464:
        return 1619;
      case kResetMailPending:
        return 1615;
    }
  }
  // Example: kWmResetModeResult with code 999 matches nothing and returns 0, so OnResult formats
  // text 410 with 999.
  return 0;
}

}  // namespace

CDlgSubForgetPassword::CDlgSubForgetPassword(QWidget* parent)
    : QWidget(parent), ctx_(std::make_shared<EngineContext>()) {
  setObjectName(QString::number(kTemplateId));
  QPointer<CDlgSubForgetPassword> self(this);
  sink_ = std::shared_ptr<QtMessageSink>(new QtMessageSink([self](const Message& m) -> int64_t {
                                           // Once the page is gone, worker messages are dropped
                                           // and answered with 0.
                                           return self ? self->OnWorkerMessage(m) : 0;
                                         }),
                                         [](QtMessageSink* sink) { sink->deleteLater(); });

  CImageButton* back = MakeBackButton(this, kBack);
  back->move(18, 4);
  connect(back, &QAbstractButton::clicked, this, [this] {
    CDlgTopPrompt::CloseCurrent(window());
    // In stage 1, Back only returns to stage 0 with the fields cleared; only stage 0 leaves the
    // page.
    if (stage_ == 1) {
      ClearEdits();
      ShowStage(0);
    } else {
      emit leaveRequested(false);
    }
  });

  // Stage 0.
  QLabel* verify_title =
      MakePageLabel(this, kVerifyTitle, UiText(5033), PageTitleFont(), colors::kDarkText);
  verify_title->setGeometry(120, 4, kWidth - 240, 26);
  // A button styled as a static label: every state has the same colour, it takes no focus and
  // shows no hand cursor.
  customer_label_ = new CImageButton(this, kCustomerLabel);
  customer_label_->setObjectName(QString::number(kCustomerLabel));
  customer_label_->setFont(DialogFont(13, 14));
  customer_label_->ApplySecondaryLook(colors::kDarkText, colors::kFrame, 12);
  customer_label_->normal_color = customer_label_->hover_color = customer_label_->pressed_color =
      customer_label_->disabled_color = colors::kLightBackground;
  customer_label_->setFocusPolicy(Qt::NoFocus);
  customer_label_->hand_cursor = false;
  customer_label_->setGeometry(kLeft + 50, 48, kColumn - 100, 26);
  account_ = MakeFormEdit(this, kAccountEdit, UiText(5035), false);
  // The account name is limited to 64 characters.
  account_->setMaxLength(64);
  account_->setGeometry(kLeft, 92, kColumn, 38);
  connect(account_, &CImageEdit::messagePosted, this, [this](uint32_t message, quint64, qint64) {
    if (message == CImageEdit::kMsgInput) UpdateSubmit();
  });
  submit_ = MakePrimaryButton(this, kSubmit, UiText(5036));
  submit_->setGeometry(kLeft, 156, kColumn, 40);
  connect(submit_, &QAbstractButton::clicked, this, &CDlgSubForgetPassword::OnSubmit);
  // ShowStage toggles these arrays per stage. The channel widgets of stage 1 are not in them;
  // ShowStage and ShowChannel set those separately.
  stage0_[0] = verify_title;
  stage0_[1] = customer_label_;
  stage0_[2] = account_;
  stage0_[3] = submit_;

  // Stage 1.
  QLabel* reset_title =
      MakePageLabel(this, kResetTitle, UiText(5034), PageTitleFont(), colors::kDarkText);
  reset_title->setGeometry(120, 4, kWidth - 240, 26);
  masked_phone_ = MakePageLabel(this, kMaskedPhone, QString(), DialogFont(13, 14), kPageGreyText);
  masked_mailbox_ =
      MakePageLabel(this, kMaskedMailbox, QString(), DialogFont(13, 14), kPageGreyText);
  code_ = MakeFormEdit(this, kCodeEdit, UiText(197), false);
  // The code edit is kColumn - 140 = 160 wide and ends at 308. The Send buttons start at 148 + 300
  // - 132 = 316, leaving an 8-pixel gap.
  code_->setGeometry(kLeft, 62, kColumn - 140, 36);
  send_sms_ = MakePrimaryButton(this, kSendSms, UiText(1406));
  send_mail_ = MakePrimaryButton(this, kSendMail, UiText(1406));
  for (CImageButton* send : {send_sms_, send_mail_}) {
    send->setFont(DialogFont(13, 15));
    // Both Send buttons share one place; ShowChannel shows only the one for the chosen channel.
    send->setGeometry(kLeft + kColumn - 132, 62, 132, 36);
  }
  connect(send_sms_, &QAbstractButton::clicked, this, [this] { OnSend(true); });
  connect(send_mail_, &QAbstractButton::clicked, this, [this] { OnSend(false); });
  new_password_ = MakeFormEdit(this, kNewPassword, UiText(1403), true);
  new_password_->setGeometry(kLeft, 106, kColumn, 36);
  confirm_password_ = MakeFormEdit(this, kConfirmPassword, UiText(1404), true);
  confirm_password_->setGeometry(kLeft, 150, kColumn, 36);
  new_warning_ = MakeFieldWarning(this, kNewWarning);
  new_warning_->move(kLeft + kColumn + 8, 116);
  confirm_warning_ = MakeFieldWarning(this, kConfirmWarning);
  confirm_warning_->move(kLeft + kColumn + 8, 160);
  // Typing again takes the refusal's marks away.
  for (auto field :
       {std::pair{new_password_, new_warning_}, std::pair{confirm_password_, confirm_warning_}}) {
    CImageEdit* edit = field.first;
    QWidget* warning = field.second;
    connect(edit, &CImageEdit::messagePosted, this,
            [this, edit = edit, warning = warning](uint32_t message, quint64, qint64) {
              if (message != CImageEdit::kMsgPasswordChanged) return;
              // Any non-empty entry in the new field sets password_typed_, which the rule check in
              // OnConfirm receives.
              if (edit == new_password_ && !EditText(edit).isEmpty()) password_typed_ = true;
              warning->hide();
              edit->border_color = edit->frame_pen_color = colors::kFrame;
              edit->focus_color = colors::kAccent;
              edit->Refresh();
            });
  }
  switch_ = MakePageLink(this, kSwitch, UiText(1494), DialogFont(13, 14));
  switch_->setGeometry(kLeft, 190, kColumn, 20);
  connect(switch_, &QAbstractButton::clicked, this, [this] {
    // Flips the stored channel choice and redraws with the other channel.
    SetResetUsePhone(!CurrentResetChannels().usePhone);
    ShowChannel();
  });
  confirm_ = MakePrimaryButton(this, kConfirm, UiText(1370));
  confirm_->setGeometry(kLeft, 216, kColumn, 38);
  connect(confirm_, &QAbstractButton::clicked, this, &CDlgSubForgetPassword::OnConfirm);
  stage1_[0] = reset_title;
  stage1_[1] = new_password_;
  stage1_[2] = confirm_password_;
  ShowStage(0);
}

// The workers hold their own copies of the context, so its pointer to the sink is cleared when the
// page goes away.
CDlgSubForgetPassword::~CDlgSubForgetPassword() { ctx_->notifyWindow = nullptr; }

void CDlgSubForgetPassword::Enter(const EngineContext& login_context,
                                  const QString& customer_shown) {
  // Only the customer and address fields are copied; the user name and the rest are set later on
  // this page.
  ctx_->customerIdText = login_context.customerIdText;
  ctx_->customerId = login_context.customerId;
  ctx_->authUrl = login_context.authUrl;
  customer_label_->setText(customer_shown);
  ClearEdits();
  ShowStage(0);
}

void CDlgSubForgetPassword::ShowStage(int stage) {
  stage_ = stage;
  for (QWidget* w : stage0_) w->setVisible(stage == 0);
  for (QWidget* w : stage1_) w->setVisible(stage == 1);
  new_warning_->hide();
  confirm_warning_->hide();
  if (stage == 0) {
    // Stage 0 hides every stage-1 channel control, which the stage arrays do not cover.
    for (QWidget* w : std::initializer_list<QWidget*>{masked_phone_, masked_mailbox_, code_,
                                                      send_sms_, send_mail_, switch_, confirm_})
      w->hide();
    UpdateSubmit();
    SetButtonBusy(submit_, false);
    UpdateSubmit();
  } else {
    code_->show();
    confirm_->show();
    SetButtonBusy(confirm_, false);
    // Stage 1 shows the shared controls here and leaves the channel-specific ones to ShowChannel.
    ShowChannel();
  }
}

// Both masked addresses the account has are shown side by side, the one the code goes to in the
// dark text; the controls are those of the chosen channel.
void CDlgSubForgetPassword::ShowChannel() {
  const ResetChannels channels = CurrentResetChannels();
  const QString phone = QString::fromStdString(ctx_->maskedPhone);
  const QString mailbox = QString::fromStdString(ctx_->maskedMailbox);
  const bool both = !phone.isEmpty() && !mailbox.isEmpty();
  const int half = kColumn / 2;
  // With both addresses, each label takes half the column minus 4: 146 pixels, with the mailbox
  // starting at 148 + 154 = 302. With one address, that label takes the full 300.
  masked_phone_->setGeometry(kLeft, 34, both ? half - 4 : kColumn, 24);
  masked_mailbox_->setGeometry(both ? kLeft + half + 4 : kLeft, 34, both ? half - 4 : kColumn, 24);
  for (auto [label, text, chosen] : {std::tuple{masked_phone_, phone, channels.usePhone},
                                     std::tuple{masked_mailbox_, mailbox, !channels.usePhone}}) {
    const QFontMetrics metrics(label->font());
    // A long address is shortened in the middle to fit the label.
    label->setText(metrics.elidedText(text, Qt::ElideMiddle, label->width()));
    // The full text goes into the tooltip only when it was shortened.
    label->setToolTip(label->text() == text ? QString() : text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, chosen ? colors::kDarkText : kPageGreyText);
    label->setPalette(palette);
    // An address the account lacks hides its label.
    label->setVisible(!text.isEmpty());
  }
  send_sms_->setVisible(channels.usePhone);
  send_mail_->setVisible(!channels.usePhone);
  switch_->setText(UiText(channels.usePhone ? 1494 : 1495));
  // The switch link is shown only when the account offers both channels.
  switch_->setVisible(channels.bothChannels);
}

void CDlgSubForgetPassword::ClearEdits() {
  for (CImageEdit* edit : {account_, new_password_, confirm_password_, code_}) edit->clear();
  // Clearing also resets password_typed_, so a new attempt starts as untyped.
  password_typed_ = false;
}

void CDlgSubForgetPassword::UpdateSubmit() {
  // While the Submit text ends in "...", its usable state is left alone. Otherwise it is enabled
  // only when the trimmed account name, without control characters, is non-empty.
  if (!submit_->text().endsWith(QLatin1String("...")))
    SetButtonUsable(submit_,
                    !RemoveControlChars(EditText(account_).trimmed().toStdString()).empty());
}

void CDlgSubForgetPassword::Prompt(const QString& text, int kind) {
  if (text.isEmpty()) return;
  // Only errors are logged; information prompts are just shown.
  if (kind == CDlgTopPrompt::kError) WriteLog(text.toStdString(), kLogError);
  CDlgTopPrompt::Show(window(), text, kind, CDlgTopPrompt::kOwnerLogin);
}

bool CDlgSubForgetPassword::StartWorker(uint32_t (*worker)(EngineContext&)) {
  // The worker reads the sink from the context, so it is set before the thread starts.
  ctx_->notifyWindow = sink_.get();
  auto ctx = ctx_;
  auto sink = sink_;
  try {
    // The context and sink are copied into the thread so both stay alive until the worker returns,
    // even if the page is destroyed.
    std::thread([worker, ctx, sink] { worker(*ctx); }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "Failed to start the password reset worker: %s", {error.what()});
    // On failure the prompt is shown here; each caller undoes its own busy state.
    Prompt(UiText(1256), CDlgTopPrompt::kError);
    return false;
  }
  return true;
}

void CDlgSubForgetPassword::OnSubmit() {
  if (!submit_->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(window());
  ctx_->userName = RemoveControlChars(EditText(account_).trimmed().toStdString());
  // A name made only of spaces or control characters is stored empty and starts nothing.
  if (ctx_->userName.empty()) return;
  SetButtonBusy(submit_, true);
  if (!StartWorker(&QueryResetMode)) {
    SetButtonBusy(submit_, false);
    UpdateSubmit();
  }
}

void CDlgSubForgetPassword::OnSend(bool phone) {
  CImageButton* send = phone ? send_sms_ : send_mail_;
  if (!send->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(window());
  // The button is locked before the worker starts; if the start fails, the countdown is stopped
  // again at once.
  LockSend(phone);
  if (!StartWorker(phone ? &SendPhoneCode : &SendMailCode)) StopCountdown(phone);
}

void CDlgSubForgetPassword::LockSend(bool phone) {
  CImageButton* send = phone ? send_sms_ : send_mail_;
  // countdown_ is indexed by the bool, so SMS uses slot 1 and e-mail slot 0.
  countdown_[phone] = kResendSeconds;
  send->setEnabled(false);
  send->gradient_fill = false;
  send->disabled_color = send->border_color = kLockedGrey;
  UiTimers::Current().Set(this, phone ? kTimerSmsResend : kTimerMailResend, 1000,
                          [this, phone] { OnResendTick(phone); });
  // The immediate tick shows 60 and leaves 59. The tick at 59 s shows 1 and leaves 0, and the tick
  // at 60 s stops the countdown.
  OnResendTick(phone);
}

void CDlgSubForgetPassword::OnResendTick(bool phone) {
  CImageButton* send = phone ? send_sms_ : send_mail_;
  if (countdown_[phone] <= 0) {
    StopCountdown(phone);
    return;
  }
  send->setText(QStringLiteral("%1(%2s)").arg(UiText(1406)).arg(countdown_[phone]));
  send->update();
  // Decremented after display, so the label shows the seconds left before this tick.
  --countdown_[phone];
}

void CDlgSubForgetPassword::StopCountdown(bool phone) {
  // The timer for this channel is killed and its text restored, so the other channel's countdown
  // keeps running.
  UiTimers::Current().Kill(this, phone ? kTimerSmsResend : kTimerMailResend);
  countdown_[phone] = 0;
  CImageButton* send = phone ? send_sms_ : send_mail_;
  send->setText(UiText(1406));
  SetButtonBusy(send, false);
}

void CDlgSubForgetPassword::OnConfirm() {
  if (!confirm_->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(window());
  const std::string password = EditText(new_password_).toStdString();
  const std::string confirmation = EditText(confirm_password_).toStdString();
  std::string password_message, confirm_message;
  // CheckNewPassword gets password_typed_ and text 1569.
  CheckNewPassword(password, confirmation, ForgotPasswordRules(), password_message, confirm_message,
                   password_typed_, UiText(1569).toStdString());
  // An empty password is not tested against the rules, but cannot be submitted either.
  if (password.empty() && password_message.empty()) password_message = UiText(1569).toStdString();
  // A password without a confirmation is refused even when the rule check reported nothing.
  if (!password.empty() && confirmation.empty() && confirm_message.empty())
    confirm_message = UiText(1411).toStdString();
  for (auto [edit, warning, message] :
       {std::tuple{new_password_, new_warning_, password_message},
        std::tuple{confirm_password_, confirm_warning_, confirm_message}}) {
    // Both fields are re-marked each time, so one that now passes loses its red frame.
    warning->setVisible(!message.empty());
    edit->border_color = edit->frame_pen_color = message.empty() ? colors::kFrame : colors::kError;
    edit->focus_color = message.empty() ? colors::kAccent : colors::kError;
    edit->Refresh();
  }
  if (!password_message.empty() || !confirm_message.empty()) {
    // Only one prompt is shown: the password message if there is one, otherwise the confirmation
    // message.
    Prompt(QString::fromStdString(password_message.empty() ? confirm_message : password_message),
           CDlgTopPrompt::kError);
    return;
  }
  const std::string code = EditText(code_).trimmed().toStdString();
  // The code is checked after the passwords, so its prompt appears only once both fields pass.
  if (!IsSixDigitCode(code)) {
    Prompt(UiText(198), CDlgTopPrompt::kError);
    return;
  }
  ctx_->password = password;
  ctx_->verificationCode = code;
  // The channel sent along is the one currently chosen, which may differ from the one last used to
  // send a code.
  ctx_->codeChannel = CurrentResetChannels().usePhone ? kCodeChannelPhone : kCodeChannelMail;
  SetButtonBusy(confirm_, true);
  if (!StartWorker(&SubmitPasswordReset)) SetButtonBusy(confirm_, false);
}

int64_t CDlgSubForgetPassword::OnWorkerMessage(const Message& m) {
  // Only the four reset results are forwarded; any other message is ignored.
  switch (m.id) {
    case kWmResetModeResult:
    case kWmResetPhoneCodeResult:
    case kWmResetMailCodeResult:
    case kWmResetResult:
      OnResult(m.id, static_cast<uint32_t>(m.wparam), QString::fromStdString(m.text));
      break;
    default:
      break;
  }
  return 0;
}

void CDlgSubForgetPassword::ShowNotice(int type) {
  QWidget* host = window();
  // The overlay dims the window while exec blocks until the notice closes.
  CLayerDlg overlay(host);
  overlay.show();
  CDlgPasswordResetOk notice(type, host);
  notice.exec();
  overlay.hide();
}

void CDlgSubForgetPassword::OnResult(uint32_t message, uint32_t code, const QString& given) {
  const bool phone_send = message == kWmResetPhoneCodeResult;
  const bool mail_send = message == kWmResetMailCodeResult;
  if (message == kWmResetModeResult) {
    // Only the mode query and the final reset clear their buttons here; Send buttons are handled
    // through their countdowns.
    SetButtonBusy(submit_, false);
    UpdateSubmit();
  }
  if (message == kWmResetResult) SetButtonBusy(confirm_, false);
  if (code == 0) {
    if (message == kWmResetModeResult) {
      WriteLog("Get user reset password method successfully", kLogInfo);
      // A known reset mode moves to stage 1, where ShowChannel reads the masked addresses from the
      // context.
      ShowStage(1);
    } else if (phone_send || mail_send) {
      WriteLog(phone_send ? "Send SMS successfully" : "Send Email successfully", kLogInfo);
      // Records which channel received the code, then shows an information prompt rather than an
      // error.
      NoteResetCodeSent(phone_send);
      Prompt(UiText(phone_send ? 1409 : 1496), CDlgTopPrompt::kInformation);
    } else {
      WriteLog("Reset password successfully", kLogInfo);
      ClearEdits();
      // The notice blocks until it is closed; only then does the page reset and ask to leave.
      ShowNotice(CDlgPasswordResetOk::kPasswordReset);
      ShowStage(0);
      emit leaveRequested(true);
    }
    return;
  }
  // A failed send frees its button at once.
  if (phone_send || mail_send) StopCountdown(phone_send);
  // For SMS, 422 shows a limit notice and leaves the page with the fields emptied.
  if (phone_send && code == 422) {
    ShowNotice(CDlgPasswordResetOk::kCodeLimit);
    ClearEdits();
    ShowStage(0);
    emit leaveRequested(false);
    return;
  }
  if (code == 502 && StartNoticeRequest(ctx_->authUrl, ctx_->customerId, GetDeviceSerial(), sink_,
                                        message, kCodeOrchestratorNotice))
    return;  // the orchestrator is being upgraded: its notice comes back as 4089 (4000 without)
  if (code == kCodeOrchestratorNotice) {
    const OrchNotice notice = CurrentNotice();
    // A notice that has no id or has ended falls through to the usual failure text.
    if (!notice.id.empty() && !notice.Ended()) {
      // A running upgrade notice only informs: the user may close it.
      NoticePresenter::Open(window(), nullptr, notice, notice.type != "upgrade");
      return;
    }
  }
  QString text = given;
  if (text.isEmpty()) {
    // Text order: the result's own text, then FailureText, then the generic send text with the
    // code, then the generic text with the code.
    const uint32_t id = FailureText(message, code, CurrentResetChannels().orchestratorContacted);
    text = id           ? UiText(id)
           : phone_send ? Format(1629, code)
           : mail_send  ? Format(1628, code)
                        : Format(410, code);
  }
  Prompt(text, CDlgTopPrompt::kError);
}

void CDlgSubForgetPassword::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    // Enter submits or confirms depending on the stage, with the same guards as the buttons.
    if (stage_ == 0)
      OnSubmit();
    else
      OnConfirm();
    return;
  }
  // Escape is accepted and dropped, so it does not reach the parent widget.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace veltrano::ui
