/*
 * Runs the recovery-code step. OK, from the button or from Enter, checks the typed code with
 * CheckRecoveryCode and then starts a detached worker that posts its result back through a message
 * sink. The dialog works on its own copy of the engine context, whose notifyWindow points at the
 * sink until the destructor clears it. OnResult closes the dialog with OK on code 0; on any other
 * code it shows an error on the prompt owner's message bar and leaves the dialog open for another
 * try.
 */
#include "ui/login/CDlgOtpRecover.h"

#include <QKeyEvent>
#include <QPointer>
#include <system_error>
#include <thread>

#include "auth/LoginResult.h"
#include "auth/OtpRecovery.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/controls/FormEdit.h"
#include "ui/login/LoginPageParts.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 230;

}  // namespace

CDlgOtpRecover::CDlgOtpRecover(const EngineContext& context, QWidget* prompt_owner)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(kWidth, kHeight),
                      prompt_owner, true),
      ctx_(std::make_shared<EngineContext>(context)),
      prompt_owner_(prompt_owner) {
  // The callback checks the guarded pointer, so a message that arrives after the dialog is gone is
  // dropped; only the recovery result id is handled.
  QPointer<CDlgOtpRecover> self(this);
  // The deleter calls deleteLater instead of delete, so the sink is destroyed through the event
  // loop whichever holder drops the last share.
  sink_ = std::shared_ptr<QtMessageSink>(new QtMessageSink([self](const Message& m) -> int64_t {
                                           if (self && m.id == kWmOtpRecoverResult)
                                             self->OnResult(static_cast<uint32_t>(m.wparam),
                                                            QString::fromStdString(m.text));
                                           return 0;
                                         }),
                                         [](QtMessageSink* sink) { sink->deleteLater(); });
  ctx_->notifyWindow = sink_.get();

  AddText(kText, UiText(1327), QRect(30, 20, kWidth - 60, 60), DialogFont(14, 16),
          colors::kDarkText);
  edit_ = MakeFormEdit(this, kCodeEdit, UiText(1328), false);
  edit_->setMaxLength(64);
  edit_->setGeometry(40, 92, kWidth - 80, 38);
  const QFont button_font = DialogFont(14, 16);
  AddButton(kResultCancel, UiText(192), QRect(80, 164, 110, 36), button_font)
      ->ApplySecondaryLook(colors::kDarkText, QColor(237, 238, 238), 6);
  CImageButton* ok = MakePrimaryButton(this, kResultOk, UiText(1326));
  ok->setObjectName(QStringLiteral("button-%1").arg(kResultOk));
  ok->setFont(button_font);
  ok->setGeometry(210, 164, 110, 36);
  connect(ok, &QAbstractButton::clicked, this, &CDlgOtpRecover::OnOk);
}

CDlgOtpRecover::~CDlgOtpRecover() { ctx_->notifyWindow = nullptr; }

void CDlgOtpRecover::Prompt(const QString& text, int kind) {
  CDlgTopPrompt::Show(prompt_owner_, text, kind, CDlgTopPrompt::kOwnerLogin);
}

void CDlgOtpRecover::OnOk() {
  CImageButton* ok = Button(kResultOk);
  // Returns at once while OK is disabled; Enter is covered too, since keyPressEvent calls this
  // method.
  if (!ok->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(prompt_owner_);
  SetButtonBusy(ok, true);
  std::string code = EditText(edit_).toStdString();
  const RecoveryCodeCheck check = CheckRecoveryCode(code);
  if (check != RecoveryCodeCheck::kOk) {
    // An empty code and a code that fails the check get different texts. Either way OK leaves its
    // busy state and no worker starts.
    Prompt(UiText(check == RecoveryCodeCheck::kEmpty ? 1348 : 1350), CDlgTopPrompt::kError);
    SetButtonBusy(ok, false);
    return;
  }
  if (!StartRecoverWorker(code)) {
    Prompt(UiText(1256), CDlgTopPrompt::kError);
    SetButtonBusy(ok, false);
  }
}

void CDlgOtpRecover::OnResult(uint32_t code, const QString& given) {
  SetButtonBusy(Button(kResultOk), false);
  if (code == 0) {
    done(kResultOk);
    return;
  }
  QString text = given;
  // The two listed codes take fixed texts, overriding any text the worker gave. Any other code
  // uses the worker's text, or, when that is empty, text 410 with the code filled in.
  if (code == 12029)
    text = UiText(1352);
  else if (code == 12007)
    text = UiText(1364);
  else if (text.isEmpty())
    text = QString::fromStdString(FormatText(UiText(410).toStdString(), {code}));
  WriteLog(text.toStdString(), kLogError);
  Prompt(text, CDlgTopPrompt::kError);
}

bool CDlgOtpRecover::StartRecoverWorker(const std::string& code) {
  OtpRecoveryRequest request;
  request.url = OtpRecoveryUrl(ctx_->authUrl);
  request.customerId = ctx_->customerId;
  request.otpMiddleToken = CurrentOtpValues().otpMiddleToken;
  request.recoverCode = code;
  request.window = sink_.get();
  // The thread holds its own share of the sink, so the sink outlives the dialog until the worker
  // ends.
  auto sink = sink_;
  try {
    std::thread([request, sink] { RecoverOtpKey(request); }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "Failed to start the recovery worker: %s", {error.what()});
    return false;
  }
  return true;
}

void CDlgOtpRecover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    OnOk();
    return;
  }
  CMessageDlgBase::keyPressEvent(event);
}

}  // namespace veltrano::ui
