/*
 * Builds the notice dialog on top of CMessageDlgBase: a bold, centred title label, a read-only
 * text view filled run by run from NoticeText, and one centred OK button. All controls are placed
 * at fixed positions in a 440 by 250 dialog. Without a failure the dialog also gets a close
 * caption button.
 */
#include "ui/notices/CDlgOrchUpgradeNotice.h"

#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>

#include "ui/controls/CImageButton.h"
#include "ui/controls/PlainText.h"
#include "ui/notices/NoticeText.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 250;

}  // namespace

// After a failure, only the window icon caption is given, so there is no close button.
CDlgOrchUpgradeNotice::CDlgOrchUpgradeNotice(const OrchNotice& notice, bool from_failure,
                                             QWidget* parent)
    : CMessageDlgBase(kTemplateId,
                      from_failure ? kCaptionWindowIcon : kCaptionClose | kCaptionWindowIcon,
                      QSize(kWidth, kHeight), parent, !from_failure) {
  // The language chosen here decides how the service window's times are written in the message.
  const bool chinese = ChineseUi();
  title_ = new QLabel(this);
  // The object name is the control's number, so the control can be looked up by its id.
  title_->setObjectName(QString::number(kTitle));
  ShowAsPlainText(title_);
  QFont title_font = DialogFont(17, 20);
  title_font.setBold(true);
  title_->setFont(title_font);
  title_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  title_->setStyleSheet(
      QStringLiteral("background: transparent; color: %1").arg(colors::kDarkText.name()));
  title_->setText(NoticeText::Title(notice, from_failure));
  // Margins of 30 on each side leave a title 380 wide.
  title_->setGeometry(30, 34, kWidth - 60, 30);

  message_ = new QTextEdit(this);
  message_->setObjectName(QString::number(kMessage));
  message_->setReadOnly(true);
  message_->setAcceptRichText(false);
  message_->setFrameShape(QFrame::NoFrame);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_->setFocusPolicy(Qt::NoFocus);
  message_->setStyleSheet(QStringLiteral("background: transparent"));
  // The height is 250 - 74 - 70 = 106, which ends above the button at y 192.
  message_->setGeometry(30, 74, kWidth - 60, kHeight - 74 - 70);
  const QFont font = DialogFont(14, 17);
  // The default font also covers text typed outside the runs' own formats.
  message_->document()->setDefaultFont(font);
  QTextCursor cursor(message_->document());
  for (const NoticeRun& run : NoticeText::MessageRuns(notice, chinese)) {
    QTextCharFormat format;
    format.setFont(font);
    format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
    format.setForeground(run.accent ? colors::kAccent : colors::kDarkText);
    cursor.insertText(run.text, format);  // plain text: the server's words are never markup
  }
  // Inserting the runs leaves the cursor at the end; moving it back makes the view show the
  // message's beginning.
  message_->moveCursor(QTextCursor::Start);

  // x = (440 - 120) / 2 = 160 centres the button, and y = 250 - 58 = 192.
  AddButton(kResultOk, UiText(1370), QRect((kWidth - 120) / 2, kHeight - 58, 120, 36),
            DialogFont(15, 18))
      ->ApplyPrimaryLook(5);
}

}  // namespace veltrano::ui
