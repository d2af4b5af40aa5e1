/*
 * Shows the progress of an InstallerDownload job by polling it on a UI timer, never by callbacks
 * from the worker. The constructor lays out the title, the grey text, the bar, the percentage
 * label and the cancel button, then starts timer kTimerProgress. While the job runs, each tick
 * copies its percentage. The first tick after the job stops widens the bar, shows the end text and
 * sets finished_. The next tick reads the result and ends the window, so the end text stays up for
 * at least one 500 ms interval. reject cancels the job unless the offer is forced or the download
 * has finished.
 */
#include "ui/upgrade/CDlgDownloading.h"

#include <QKeyEvent>
#include <QLabel>

#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/PlainText.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"
#include "upgrade/InstallerDownload.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 200;
constexpr int kMargin = 30;
const QColor kGreyText{127, 143, 164};

// The object name is the control ID as text, so the control can be found again by its number; the
// transparent background lets the dialog's skin show through.
QLabel* AddLabel(QWidget* parent, int id, const QString& text, const QFont& font,
                 const QColor& color, const QRect& rect, Qt::Alignment align = Qt::AlignLeft) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::number(id));
  ShowAsPlainText(label);
  label->setAlignment(align | Qt::AlignVCenter);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color.name()));
  label->setText(text);
  label->setGeometry(rect);
  return label;
}

// Formats numbered text 1560 with the percentage as its only argument; the progress label uses it
// both at the start (0) and while the job runs.
QString PercentText(int percent) {
  return QString::fromStdString(FormatText(UiText(1560).toStdString(), {percent}));
}

}  // namespace

CDlgDownloading::CDlgDownloading(InstallerDownload* job, const std::string& new_version,
                                 bool forced, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionWindowIcon, QSize(kWidth, kHeight), parent, !forced),
      job_(job),
      forced_(forced) {
  setWindowTitle(QStringLiteral("Zorvik"));
  InitSkin();
  QLabel* title = AddLabel(
      this, kTitle, QString::fromStdString(FormatText(UiText(1556).toStdString(), {new_version})),
      DialogFont(17, 19), colors::kDarkText, QRect(kMargin, 26, kWidth - 2 * kMargin, 30));
  title->setStyleSheet(title->styleSheet() + QStringLiteral("; font-weight: bold"));
  AddLabel(this, kText, UiText(1559), DialogFont(13, 15), kGreyText,
           QRect(kMargin, 60, kWidth - 2 * kMargin, 24));
  bar_ = new CGradientProgressCtrl(this);
  bar_->setObjectName(QString::number(kProgress));
  bar_->ApplyDownloadLook();
  bar_->SetRange(0, 100);
  bar_->SetPos(0);
  // The bar leaves 56 px on the right: with the 420 px width and 30 px margins it spans x 30 to
  // 334, and the 50 px percentage label starts at x 340 (420 - 30 - 50), 6 px after it.
  bar_->setGeometry(kMargin, 98, kWidth - 2 * kMargin - 56, 10);
  percent_ = AddLabel(this, kPercent, PercentText(0), DialogFont(13, 15), colors::kDarkText,
                      QRect(kWidth - kMargin - 50, 90, 50, 26), Qt::AlignRight);
  CImageButton* cancel = AddButton(kCancelButton, UiText(1561),
                                   QRect((kWidth - 100) / 2, 136, 100, 34), DialogFont(14, 16));
  cancel->ApplySecondaryLook(colors::kDarkText, colors::kFrame, 5);
  // A forced upgrade offers no way out of the download: reject also refuses when forced_ is set.
  cancel->setVisible(!forced_);
  // The timer callback captures this; the destructor and every path that ends the window kill the
  // timer first, so no tick runs on a destroyed dialog.
  UiTimers::Current().Set(this, kTimerProgress, kProgressMs, [this] { OnTick(); });
}

CDlgDownloading::~CDlgDownloading() { UiTimers::Current().Kill(this, kTimerProgress); }

void CDlgDownloading::OnTick() {
  // Only reached on the tick after the one that saw the job stop, so the end text has been on
  // screen for one interval.
  if (finished_) {
    UiTimers::Current().Kill(this, kTimerProgress);
    const InstallerDownloadResult result = job_->Result();
    // Success is judged from the transfer fields only: no transfer error and HTTP status 200.
    if (result.error == 0 && result.status == 200) {
      done(kResultOk);
      return;
    }
    // A failed transfer is logged as numbered debug message 250 with the error and the status
    // before the window ends as cancelled.
    WriteDebugLogId(250, {result.error, result.status});
    done(kResultCancel);
    return;
  }
  const InstallerDownloadState state = job_->State();
  if (state.running) {
    bar_->SetPos(state.percent);
    percent_->setText(PercentText(state.percent));
    return;
  }
  // The job is no longer running, and it has not been seen before (finished_ is still false):
  // switch to the end layout once.
  bar_->SetPos(100);
  // The percentage column gives way: the bar spans the window, the end text centred under it.
  bar_->setGeometry(kMargin, bar_->y(), kWidth - 2 * kMargin, bar_->height());
  percent_->setText(UiText(1562));
  percent_->setGeometry(kMargin, 116, kWidth - 2 * kMargin, 26);
  percent_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  if (CImageButton* cancel = Button(kCancelButton)) cancel->hide();
  // From here reject does nothing, and the next tick ends the window with the job's result.
  finished_ = true;
}

// The cancel button and Escape: the download stops at its next block.
void CDlgDownloading::reject() {
  // Forced offers cannot be cancelled, and a finished download is no longer cancelled: its result
  // is reported on the next tick.
  if (forced_ || finished_) return;
  cancelled_by_user_ = true;
  // The timer is killed before done so that no tick reads the job after the window has ended.
  UiTimers::Current().Kill(this, kTimerProgress);
  job_->Cancel();
  done(kResultCancel);
}

// Enter is swallowed and every other key goes to the base class, so Escape still reaches reject.
void CDlgDownloading::keyPressEvent(QKeyEvent* event) {
  // Enter must not end the window as if the download were complete.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  CMessageDlgBase::keyPressEvent(event);
}

}  // namespace veltrano::ui
