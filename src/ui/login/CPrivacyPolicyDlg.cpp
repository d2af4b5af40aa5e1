#include "ui/login/CPrivacyPolicyDlg.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <algorithm>

#include "auth/PrivacyVersion.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/PlainText.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 458;
constexpr int kHeight = 293;
constexpr int kMargin = 30;
const QColor kParagraph{53, 58, 82};
const QColor kDate{182, 182, 182};
constexpr int kParagraphGap = 8;
constexpr int kSentenceGap = 6;
constexpr int kButtonsGap = 16;
constexpr int kButtonsFromBottom = 50;

QLabel* Text(QWidget* parent, int id, const QString& text, const QFont& font, const QColor& color) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::number(id));
  ShowAsPlainText(label);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

CPrivacyPolicyDlg::CPrivacyPolicyDlg(const QString& date_text, QWidget* parent)
    : CSkinDialog(kTemplateId, kSkinForm, 0, parent) {
  setWindowTitle(QStringLiteral("Zorvik"));
  setFixedSize(kWidth, kHeight);
  const bool zh = ChineseUi();
  const QFont title_font = zh ? UiFont(FontFace::kYaHei, 21) : UiFont(FontFace::kDialog, 18);
  const QFont date_font = zh ? UiFont(FontFace::kYaHei, 16) : UiFont(FontFace::kDialog, 13);
  const QFont text_font = zh ? UiFont(FontFace::kYaHei, 18) : UiFont(FontFace::kDialog, 15);
  const QFont button_font = zh ? UiFont(FontFace::kYaHei, 21) : UiFont(FontFace::kDialog, 18);

  QLabel* title =
      Text(this, 1399, QString::fromStdString(FormatText(UiText(1357).toStdString(), {"ZORVIK"})),
           title_font, colors::kAccent);
  title->setGeometry(kMargin, 26, kWidth - 2 * kMargin, 30);
  QLabel* date = Text(this, 1258, date_text, date_font, kDate);
  date->setGeometry(kMargin, 58, kWidth - 2 * kMargin, 20);
  first_paragraph_ = Text(this, 1059, UiText(1366), text_font, kParagraph);
  first_paragraph_->setWordWrap(true);
  second_paragraph_ = Text(this, 1086, UiText(1112), text_font, kParagraph);
  second_paragraph_->setWordWrap(true);

  // Chinese runs the parts together; English needs the spaces between words.
  const QString space = zh ? QString() : QStringLiteral(" ");
  sentence_start_ = Text(this, 1061, UiText(1113) + space, text_font, kParagraph);
  sentence_middle_ = Text(this, 1087, UiText(1114) + space, text_font, kParagraph);
  sentence_end_ = Text(this, 1089, UiText(1127), text_font, kParagraph);
  auto link = [&](int id, const QString& caption, const QString& url) {
    auto* l = new CHyperlink(caption, this, id);
    l->setObjectName(QString::number(id));
    l->use_parent_font = false;
    l->setFont(text_font);
    l->normal_color = l->hover_color = l->visited_color = colors::kAccent;
    l->url = url;
    connect(l, &CHyperlink::linkFollowed, this, [](const QString& target) {
      std::string error;
      if (!platform::CurrentPlatform().browser->OpenUrl(target.toStdString(), &error))
        WriteLogF(kLogError, "Failed to open %s: %s", {target.toStdString(), error});
    });
    return l;
  };
  agreement_link_ = link(1405, UiText(1115), QString::fromStdString(UserAgreementUrl()));
  policy_link_ = link(1060, UiText(1119), QString::fromStdString(PrivacyPolicyUrl()));

  auto* accept_button = new CImageButton(UiText(1375), this, 1);
  accept_button->setObjectName(QStringLiteral("1"));
  accept_button->setFont(button_font);
  accept_button->ApplyPrimaryLook();
  auto* refuse_button = new CImageButton(UiText(1116), this, 2);
  refuse_button->setObjectName(QStringLiteral("2"));
  refuse_button->setFont(button_font);
  refuse_button->ApplySecondaryLook(kParagraph, colors::kFrame, 5);
  refuse_button_ = refuse_button;
  accept_button_ = accept_button;
  LayOut();
  connect(accept_button, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(refuse_button, &QAbstractButton::clicked, this, &QDialog::reject);
  accept_button->setFocus(Qt::OtherFocusReason);
}

// Top to bottom: the paragraphs as tall as their wrapped text, the sentence below them, the
// buttons at the foot. Long translations make the window taller instead of running into the
// buttons.
void CPrivacyPolicyDlg::LayOut() {
  const int column = kWidth - 2 * kMargin;
  int top = 88;
  for (QLabel* paragraph : {first_paragraph_, second_paragraph_}) {
    const int height = paragraph->heightForWidth(column);
    paragraph->setGeometry(kMargin, top, column, height);
    top += height + kParagraphGap;
  }
  const int sentence_bottom = LayOutSentence(top + kSentenceGap);
  const int buttons_top = std::max(kHeight - kButtonsFromBottom, sentence_bottom + kButtonsGap);
  setFixedSize(kWidth, buttons_top + kButtonsFromBottom);
  const int button_width = 130;
  refuse_button_->setGeometry(kWidth / 2 - button_width - 10, buttons_top, button_width, 36);
  accept_button_->setGeometry(kWidth / 2 + 10, buttons_top, button_width, 36);
}

// The sentence reads as one line: the agreement link starts where the first part's text ends
// and is 6 wider than its text, the middle part starts 6 after the link's text, the policy link
// right after the middle part's text (6 wider than its own), the last part 5 after the policy
// link's text. A part that would run past the right margin starts the next line instead of being
// cut off. Returns the bottom of the last line.
int CPrivacyPolicyDlg::LayOutSentence(int top) {
  const int height = std::max(24, QFontMetrics(sentence_start_->font()).height() + 4);
  int x = kMargin;
  auto place = [&](QWidget* part, const QString& text, int extra_width, int next_after_text) {
    const int text_width = QFontMetrics(part->font()).horizontalAdvance(text);
    const int width = text_width + extra_width;
    if (x > kMargin && x + width > kWidth - kMargin) {
      x = kMargin;
      top += height;
    }
    part->setGeometry(x, top, width, height);
    x += text_width + next_after_text;
  };
  place(sentence_start_, sentence_start_->text(), 0, 0);
  place(agreement_link_, agreement_link_->text(), 6, 6);
  place(sentence_middle_, sentence_middle_->text(), 0, 0);
  place(policy_link_, policy_link_->text(), 6, 5);
  place(sentence_end_, sentence_end_->text(), 0, 0);
  return top + height;
}

void CPrivacyPolicyDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();  // a decision is needed: Escape does not refuse silently
    return;
  }
  CSkinDialog::keyPressEvent(event);
}

}  // namespace veltrano::ui
