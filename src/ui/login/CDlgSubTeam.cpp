/*
 * Holds one button per organisation inside a vertical scroll area, plus a spinner and a loading
 * text that take the list's place during a sign-in. Fill rebuilds the buttons and a map from each
 * button's command ID to its organisation ID. LayOut places the buttons in a centred column and
 * sizes the inner list by hand. A click reaches OnChosen, which marks the button, disables all
 * buttons and emits the ID; SetButtonsEnabled(true) clears the mark again.
 */
#include "ui/login/CDlgSubTeam.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "foundation/TextUtils.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/controls/PlainText.h"
#include "ui/login/LoginPageParts.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"

namespace veltrano::ui {

namespace {

constexpr int kButtonWidth = 300;
constexpr int kButtonHeight = 40;
constexpr int kButtonGap = 15;
const QColor kButtonBackground{241, 248, 252};
const QColor kPressed{231, 243, 255};
const QColor kLoadingGrey{182, 182, 182};

}  // namespace

QString CDlgSubTeam::Caption(const std::string& name) {
  return QString::fromStdString(TruncateForDisplay(name, 30));
}

CDlgSubTeam::CDlgSubTeam(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kTemplateId));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(false);
  // The list lies on the window's white.
  QPalette white = scroll_->palette();
  white.setColor(QPalette::Window, Qt::white);
  scroll_->setPalette(white);
  scroll_->viewport()->setPalette(white);
  scroll_->viewport()->setAutoFillBackground(true);
  list_ = new QWidget();
  list_->setPalette(white);
  list_->setAutoFillBackground(true);
  scroll_->setWidget(list_);
  // The scroll bar's arrows move one pixel; the wheel is handled by eventFilter.
  scroll_->verticalScrollBar()->setSingleStep(1);
  // The filter sits on the viewport because that widget receives the wheel events.
  scroll_->viewport()->installEventFilter(this);

  spinner_ = new CRotateStatic(this);
  spinner_->setObjectName(QString::number(kLoadingPicture));
  try {
    spinner_->SetPictureFile(
        CImageResource::ScaledFileName(QStringLiteral("loadingsso"), devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Organisation page spinner");
  }
  spinner_->hide();
  loading_text_ = MakePageLabel(this, kLoadingText, UiText(1635), DialogFont(15, 16), kLoadingGrey);
  loading_text_->hide();
}

void CDlgSubTeam::Fill(const std::vector<DingTalkConfig>& configs) {
  // Buttons from an earlier fill are deleted and the ID map is cleared first, so IDs from a
  // previous list no longer resolve.
  qDeleteAll(buttons_);
  buttons_.clear();
  organization_ids_.clear();
  // IDs run from 10000 to 10100, so at most 101 organisations get a button; further entries are
  // dropped.
  const int count = std::min<int>(configs.size(), kLastButton - kFirstButton + 1);
  for (int i = 0; i < count; ++i) {
    const int id = kFirstButton + i;
    const QString caption = Caption(configs[i].organizationName);
    auto* button = new CImageButton(caption, list_, id);
    button->setObjectName(QString::number(id));
    button->setFont(DialogFont(15, 16));
    button->ApplySecondaryLook(colors::kDarkText, colors::kFrame, 6);
    // Normal, hover and disabled share one background, so only pressing changes the colour.
    button->normal_color = button->hover_color = button->disabled_color = kButtonBackground;
    button->pressed_color = kPressed;
    // A shortened name tells the whole one when the mouse rests on it.
    const QString full = QString::fromStdString(configs[i].organizationName);
    if (caption != full) button->setToolTip(PlainToolTip(full));
    connect(button, &CImageButton::commandTriggered, this, &CDlgSubTeam::OnChosen);
    organization_ids_.insert(id, QString::fromStdString(configs[i].organizationId));
    buttons_.push_back(button);
    button->show();
  }
  LayOut();
  ResetScroll();
}

void CDlgSubTeam::LayOut() {
  const int width = this->width();
  scroll_->setGeometry(0, 0, width, height());
  const int left = (width - kButtonWidth) / 2;
  for (int i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setGeometry(left, i * (kButtonHeight + kButtonGap), kButtonWidth, kButtonHeight);
  // Room for the last button and one more button's height below it.
  const int content =
      buttons_.isEmpty() ? 0
                         : (buttons_.size() - 1) * (kButtonHeight + kButtonGap) + 2 * kButtonHeight;
  // With the login window's 360 by 204 page, three buttons give 2 * 55 + 80 = 190, which fits, so
  // list_ is 360 by 204 with no bar. Four buttons give 245, so list_ narrows by the bar's width,
  // is 245 high and scrolls. The height never drops below the page's.
  list_->resize(width - (content > height() ? scroll_->verticalScrollBar()->sizeHint().width() : 0),
                std::max(content, height()));
  spinner_->setGeometry((width - 24) / 2, 40, 24, 24);
  loading_text_->setGeometry(0, 72, width, 26);
}

void CDlgSubTeam::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void CDlgSubTeam::ResetScroll() { scroll_->verticalScrollBar()->setValue(0); }

void CDlgSubTeam::SetButtonsEnabled(bool enabled) {
  for (CImageButton* button : buttons_) {
    button->setEnabled(enabled);
    // Re-enabling also restores the background colour, which clears the mark OnChosen put on the
    // chosen button.
    if (enabled) button->normal_color = button->disabled_color = kButtonBackground;
    button->update();
  }
}

void CDlgSubTeam::SetLoading(bool loading) {
  loading_ = loading;
  scroll_->setVisible(!loading);
  spinner_->setVisible(loading);
  loading_text_->setVisible(loading);
  if (loading)
    spinner_->Start();
  else
    spinner_->Stop();
}

void CDlgSubTeam::OnChosen(int command_id) {
  // IDs that are not in the map give an empty string, so those clicks are ignored.
  const QString id = organization_ids_.value(command_id);
  if (id.isEmpty()) return;
  for (CImageButton* button : buttons_)
    if (button->commandId() == command_id) {
      // Setting the disabled colour as well keeps the mark visible after SetButtonsEnabled(false)
      // disables the button.
      button->normal_color = button->disabled_color = kPressed;
      button->update();
    }
  SetButtonsEnabled(false);
  emit organizationChosen(id);
}

// The wheel moves the list by half its delta: 60 pixels a notch, whatever the desktop's
// lines-per-notch setting says.
bool CDlgSubTeam::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // A notch usually reports 120, so the bar moves 60 pixels. Scrolling down gives a negative
    // delta and therefore a larger value, and QScrollBar clamps the value to its range.
    bar->setValue(bar->value() - wheel->angleDelta().y() / 2);
    event->accept();
    // Returning true stops the scroll area from also scrolling by its own rule.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CDlgSubTeam::keyPressEvent(QKeyEvent* event) {
  // These keys are consumed here so they do not propagate to the parent dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace veltrano::ui
