/*
 * Runs the page where the user must change a password before sign-in can go on. Each keystroke in
 * the old, new or confirmation field calls Check. Check rebuilds every field's hint, marks refused
 * fields through SetInvalid, and enables Confirm only when all three fields are filled and have no
 * hint. Confirm starts a detached worker that reports back through the message sink to OnResult.
 * OnResult clears busy_ and then either finishes the change or shows an error prompt. While busy_
 * is set, Back, Check and a second Confirm (by click or Enter) do nothing.
 */
#include "ui/login/CDlgSubChangePass.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <system_error>
#include <thread>

#include "auth/ChangePassword.h"
#include "auth/PasswordRules.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/FormEdit.h"
#include "ui/login/LoginPageParts.h"
#include "ui/prompts/CCusToolTip.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// The title runs kWidth - 240 = 356 pixels from x 120, which leaves 120 on each side.
constexpr int kWidth = 596;
constexpr int kEditLeft = 148;
// The edits span 148 to 448, so each warning picture goes at 448 + 8 = 456.
constexpr int kEditWidth = 300;

}  // namespace

CDlgSubChangePass::CDlgSubChangePass(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kTemplateId));
  QPointer<CDlgSubChangePass> self(this);
  // The sink is shared with the worker thread so it outlives the page while a change runs. Its
  // deleter uses deleteLater, so the last release only schedules deletion on the sink's own
  // thread.
  sink_ = std::shared_ptr<QtMessageSink>(new QtMessageSink([self](const Message& m) -> int64_t {
                                           // The QPointer turns a result that arrives after the
                                           // page is destroyed into a no-op.
                                           if (self && m.id == kWmChangePassResult)
                                             self->OnResult(static_cast<uint32_t>(m.wparam),
                                                            QString::fromStdString(m.text));
                                           // Only the change-password result is handled; every
                                           // message returns 0.
                                           return 0;
                                         }),
                                         [](QtMessageSink* sink) { sink->deleteLater(); });

  CImageButton* back = MakeBackButton(this, kBack);
  back->move(18, 4);
  connect(back, &QAbstractButton::clicked, this, [this] {
    // Leaving during a running change is refused, so the later result still finds its fields.
    if (busy_) return;
    Reset();
    emit leaveRequested(false);
  });
  MakePageLabel(this, kTitle, UiText(1353), PageTitleFont(), colors::kDarkText)
      ->setGeometry(120, 4, kWidth - 240, 26);
  QLabel* explanation =
      MakePageLabel(this, kExplanation, UiText(1636), DialogFont(13, 17), QColor(53, 63, 82));
  explanation->setWordWrap(true);
  explanation->setGeometry(60, 30, kWidth - 120, 36);

  struct FieldLayout {
    Field* field;
    int id;
    uint32_t cue;
    int warning;
    int top;
  };
  // The rows sit 44 pixels apart (72, 116, 160), and each warning is lowered 10 pixels to centre
  // on its 36-pixel edit.
  for (const FieldLayout& s :
       {FieldLayout{&old_, kOldPassword, 1637, kOldWarning, 72},
        FieldLayout{&new_, kNewPassword, 1403, kNewWarning, 116},
        FieldLayout{&confirm_, kConfirmPassword, 1404, kConfirmWarning, 160}}) {
    s.field->edit = MakeFormEdit(this, s.id, UiText(s.cue), true);
    s.field->edit->background_color = colors::kLightBackground;
    s.field->edit->setGeometry(kEditLeft, s.top, kEditWidth, 36);
    s.field->edit->Refresh();
    s.field->warning = MakeFieldWarning(this, s.warning);
    s.field->warning->move(kEditLeft + kEditWidth + 8, s.top + 10);
    // The page filters the warnings' Enter and Leave events to open and close the hint bubble.
    s.field->warning->installEventFilter(this);
    connect(s.field->edit, &CImageEdit::messagePosted, this,
            [this](uint32_t message, quint64, qint64) {
              if (message == CImageEdit::kMsgInput) Check();
            });
  }
  confirm_button_ = MakePrimaryButton(this, kConfirm, UiText(1370));
  confirm_button_->setGeometry(kEditLeft, 212, kEditWidth, 38);
  connect(confirm_button_, &QAbstractButton::clicked, this, &CDlgSubChangePass::OnConfirm);
  // Confirm starts disabled; only Check can enable it.
  SetButtonUsable(confirm_button_, false);
}

// Closes any hint bubble the page opened, so none outlives it.
CDlgSubChangePass::~CDlgSubChangePass() { CCusToolTip::Close(this); }

QString CDlgSubChangePass::Hint(int field) const {
  if (field == kOldPassword) return old_.hint;
  if (field == kNewPassword) return new_.hint;
  if (field == kConfirmPassword) return confirm_.hint;
  return {};
}

void CDlgSubChangePass::Reset() {
  for (Field* f : {&old_, &new_, &confirm_}) {
    f->edit->clear();
    f->hint.clear();
    SetInvalid(*f, false);
  }
  // Forgetting the touched flags means emptied fields stay unmarked until the user types into them
  // again.
  new_touched_ = old_touched_ = false;
  CCusToolTip::Close(this);
  SetButtonUsable(confirm_button_, false);
}

void CDlgSubChangePass::Check() {
  if (busy_) return;
  // Hints are rebuilt from scratch on every keystroke, so a cured field loses its old hint.
  for (Field* f : {&old_, &new_, &confirm_}) f->hint.clear();
  const QString old_text = EditText(old_.edit);
  const QString new_text = EditText(new_.edit);
  const QString confirm_text = EditText(confirm_.edit);
  if (!new_text.isEmpty()) new_touched_ = true;
  if (!old_text.isEmpty()) old_touched_ = true;
  // Example: type into the old field and delete it all; old_touched_ stays true, so the empty
  // field now gets a hint. A field that was never filled gets none.
  if (old_text.isEmpty() && old_touched_) old_.hint = UiText(1641);
  if (new_text.isEmpty()) {
    // Only a field that held text once says it misses one.
    if (new_touched_) new_.hint = UiText(1643);
  } else {
    // The confirmation hint comes only from the rule check, so it is never set while the new
    // password is empty.
    std::string password_message, confirm_message;
    CheckNewPassword(new_text.toStdString(), confirm_text.toStdString(), ChangePasswordRules(),
                     password_message, confirm_message);
    new_.hint = QString::fromStdString(password_message);
    confirm_.hint = QString::fromStdString(confirm_message);
  }
  for (Field* f : {&old_, &new_, &confirm_}) SetInvalid(*f, !f->hint.isEmpty());
  // Example: all three fields filled but the rules refuse the new password: new_.hint is
  // non-empty, so Confirm stays disabled.
  const bool usable = !old_text.isEmpty() && !new_text.isEmpty() && !confirm_text.isEmpty() &&
                      old_.hint.isEmpty() && new_.hint.isEmpty() && confirm_.hint.isEmpty();
  SetButtonUsable(confirm_button_, usable);
  // The bubble is closed only once no field is refused, so a bubble over a still-refused field can
  // stay open.
  if (!old_.invalid && !new_.invalid && !confirm_.invalid) CCusToolTip::Close(this);
}

void CDlgSubChangePass::SetInvalid(Field& field, bool invalid) {
  // The warning's visibility is set on every call, even when the frame does not change.
  field.warning->setVisible(invalid);
  if (field.invalid == invalid) return;  // repainted only on a change
  field.invalid = invalid;
  const QColor frame = invalid ? colors::kError : colors::kFrame;
  field.edit->border_color = frame;
  field.edit->frame_pen_color = frame;
  field.edit->focus_color = invalid ? colors::kError : colors::kAccent;
  field.edit->Refresh();
}

bool CDlgSubChangePass::eventFilter(QObject* watched, QEvent* event) {
  // The hint bubble follows the mouse over the warning pictures.
  for (Field* f : {&old_, &new_, &confirm_}) {
    if (watched != f->warning) continue;
    // The bubble opens only over a visible warning that has a hint. Any earlier bubble is closed
    // first, so at most one is shown.
    if (event->type() == QEvent::Enter && f->warning->isVisible() && !f->hint.isEmpty()) {
      CCusToolTip::Close(this);
      QWidget* host = window();
      // Anchored at the top centre of the warning, in the top-level window's coordinates.
      const QPoint anchor = f->warning->mapTo(host, QPoint(f->warning->width() / 2, 0));
      if (CCusToolTip* bubble = CCusToolTip::Open(f->hint, anchor, host, this)) bubble->show();
    } else if (event->type() == QEvent::Leave) {
      CCusToolTip::Close(this);
    }
  }
  // The event is passed on, not consumed, so the warning still gets its own Enter and Leave
  // handling.
  return QWidget::eventFilter(watched, event);
}

void CDlgSubChangePass::Prompt(const QString& text) {
  if (text.isEmpty()) return;
  WriteLog(text.toStdString(), kLogError);
  CDlgTopPrompt::Show(window(), text, CDlgTopPrompt::kError, CDlgTopPrompt::kOwnerLogin);
}

void CDlgSubChangePass::OnConfirm() {
  // Guards both the button and the Enter key, which reaches here without checking the button.
  if (busy_ || !confirm_button_->isEnabled()) return;
  busy_ = true;
  SetButtonBusy(confirm_button_, true);
  CDlgTopPrompt::CloseCurrent(window());
  const std::string old_password = RemoveControlChars(EditText(old_.edit).toStdString());
  // The password sent is the confirmation field's text, with control characters removed like the
  // old one.
  const std::string new_password = RemoveControlChars(EditText(confirm_.edit).toStdString());
  // If no thread could be started, busy_ is rolled back so the user can try again.
  if (!StartChangeWorker(old_password, new_password)) {
    busy_ = false;
    SetButtonBusy(confirm_button_, false);
    Prompt(UiText(1256));
  }
}

void CDlgSubChangePass::OnResult(uint32_t code, const QString& given) {
  busy_ = false;
  SetButtonBusy(confirm_button_, false);
  if (code == 0) {
    Reset();
    uint32_t error = 0;
    // Both stored keys are cleared. A failure is only logged and does not stop the success path.
    for (const char* key : {"Password", "AuthToken"})
      if (!SetSettingString(key, "", &error))
        WriteLogF(kLogError, "Failed to save %s to registry, error code:%u", {key, error});
    QWidget* host = window();
    // The overlay dims the window while the modal notice blocks in exec.
    CLayerDlg overlay(host);
    overlay.show();
    CDlgPasswordResetOk notice(CDlgPasswordResetOk::kChangedAtSignIn, host);
    notice.exec();
    overlay.hide();
    emit leaveRequested(true);
    return;
  }
  QString text = given;
  // 401 sends the user back with the fields emptied, and also shows a prompt.
  if (code == 401) {
    Reset();
    text = UiText(221);
    emit leaveRequested(false);
  } else if (text.isEmpty()) {
    if (code == 12007) text = UiText(1364);
    if (code == 12002) text = UiText(1352);
    if (code == 12029) text = UiText(223);
  }
  // Other failures without a text (no stored token, an answer without a reason) still say
  // that the change did not happen.
  if (text.isEmpty()) text = QString::fromStdString(FormatText(UiText(410).toStdString(), {code}));
  Prompt(text);
}

bool CDlgSubChangePass::StartChangeWorker(const std::string& old_password,
                                          const std::string& new_password) {
  // The request holds only the raw sink pointer. The thread's copy of the shared pointer keeps
  // that sink alive until the worker ends.
  const ChangePasswordRequest request{sink_.get(), old_password, new_password};
  auto sink = sink_;
  try {
    std::thread([request, sink] { ChangePasswordFromPage(request); }).detach();
  } catch (const std::system_error& error) {
    // Thread creation failure is reported as std::system_error and turned into a false return.
    WriteLogF(kLogError, "Failed to start the password change: %s", {error.what()});
    return false;
  }
  return true;
}

void CDlgSubChangePass::keyPressEvent(QKeyEvent* event) {
  // Enter acts like clicking Confirm, with the same guards.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    OnConfirm();
    return;
  }
  // Escape is accepted and swallowed, so it never reaches the parent widget.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace veltrano::ui
