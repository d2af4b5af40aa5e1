/*
 * Shows an upgrade offer built from UpgradeInfo in one of two layouts. An optional offer has a
 * picture and title, the release note, a skip link, and Later and Upgrade buttons. A forced offer
 * has a title, a warning and a single Upgrade button. The dialog ends with kResultOk to upgrade,
 * kResultSkip after storing the version to skip, or kResultCancel. Later also stores the date and
 * the version it put off, and settings_saved_ and settings_error_ tell whether those writes
 * succeeded.
 */
#include "ui/upgrade/CCheckUpgradeDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTextEdit>
#include <ctime>

#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/PlainText.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 330;
constexpr int kMargin = 28;
constexpr int kButtonTop = 268;
constexpr int kPictureIds[5] = {5150, 5151, 5152, 5153, 5154};
constexpr int kWarningIds[5] = {5155, 5156, 5157, 5158, 5159};
const QColor kNoteBackground{245, 250, 255};
const QColor kWarningTextColor{204, 128, 0};
const QColor kLinkGrey{127, 143, 164};

// Today's local date as eight digits, year then month then day; used only when the constructor
// gets an empty `today`.
std::string LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y%m%d", &tm);
  return text;
}

QLabel* AddLabel(QWidget* parent, int id, const QString& text, const QFont& font,
                 const QColor& color, const QRect& rect) {
  auto* label = new QLabel(parent);
  // The object name is the control's number, so each control can be found by it.
  label->setObjectName(QString::number(id));
  ShowAsPlainText(label);  // the version comes from the server
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color.name()));
  label->setText(text);
  label->setGeometry(rect);
  return label;
}

// A numbered picture of the window's scale set, centred in `rect`; missing pictures are logged.
void AddPicture(QWidget* parent, int id, const int (&ids)[5], double scale, const QRect& rect) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::number(id));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: transparent"));
  label->setGeometry(rect);
  // A failed load leaves the label empty, and the dialog still opens.
  try {
    label->setPixmap(CImageResource::ForScale(CImageResource::LoadScaled(ids, scale), scale));
  } catch (const CNrdException& error) {
    WriteLog(error.what(), kLogError);
  }
}

}  // namespace

CCheckUpgradeDlg::CCheckUpgradeDlg(const UpgradeInfo& info, QWidget* parent, std::string today)
    : CMessageDlgBase(kTemplateId, kCaptionClose | kCaptionWindowIcon, QSize(kWidth, kHeight),
                      parent, !info.force),
      info_(info),
      today_(today.empty() ? LocalToday() : std::move(today)) {
  setWindowTitle(QStringLiteral("Zorvik"));
  InitSkin();
  if (info_.force)
    BuildForced();
  else
    BuildOffer();
}

QTextEdit* CCheckUpgradeDlg::AddReleaseNote(const QRect& rect) {
  auto* note = new QTextEdit(this);
  note->setObjectName(QString::number(kReleaseNote));
  note->setReadOnly(true);
  note->setAcceptRichText(false);
  note->setFocusPolicy(Qt::NoFocus);  // Enter stays the dialog's
  note->setFont(DialogFont(13, 15));
  note->setStyleSheet(
      QStringLiteral("QTextEdit { background: %1; color: %2; border: 1px solid %3;"
                     " border-radius: 4px; padding: 6px; }")
          .arg(kNoteBackground.name(), colors::kDarkText.name(), colors::kFrame.name()));
  note->setPlainText(QString::fromStdString(info_.releaseNote));  // never markup
  note->setGeometry(rect);
  return note;
}

void CCheckUpgradeDlg::BuildOffer() {
  // The title is numbered text 234 filled with the new version; the forced layout uses the same
  // title.
  const double scale = devicePixelRatioF();
  const QString title =
      QString::fromStdString(FormatText(UiText(234).toStdString(), {info_.newVersion}));
  AddPicture(this, kPicture, kPictureIds, scale, QRect(kMargin, 30, 48, 48));
  // The title's style sheet is replaced after AddLabel so that it adds bold in the same colour.
  AddLabel(this, kTitle, title, DialogFont(18, 20), colors::kDarkText,
           QRect(kMargin + 62, 30, kWidth - 2 * kMargin - 62, 48))
      ->setStyleSheet(QStringLiteral("background: transparent; color: %1; font-weight: bold")
                          .arg(colors::kDarkText.name()));
  AddReleaseNote(QRect(kMargin, 94, kWidth - 2 * kMargin, 152));

  auto* skip = new CHyperlink(UiText(5702), this, kSkipLink);
  skip->setObjectName(QString::number(kSkipLink));
  // The link keeps its own font and grey colours, turns accent only on hover, and has no
  // underline.
  skip->use_parent_font = false;
  skip->setFont(DialogFont(13, 15));
  skip->normal_color = kLinkGrey;
  skip->hover_color = colors::kAccent;
  skip->visited_color = kLinkGrey;
  skip->always_underline = false;
  skip->setGeometry(kMargin, kButtonTop, 200, 36);
  skip->FitToText(true, false);
  skip->move(kMargin, skip->y());  // the caption lines up with the note's left edge
  connect(skip, &QAbstractButton::clicked, this, &CCheckUpgradeDlg::OnSkip);

  // Later spans x 200 to 300 and Upgrade spans 312 to 412, the right margin: 440 - 28 - 212 = 200
  // and 440 - 28 - 100 = 312.
  CImageButton* later =
      AddButton(kLaterButton, UiText(5700), QRect(kWidth - kMargin - 212, kButtonTop, 100, 36),
                DialogFont(14, 16));
  later->ApplySecondaryLook(colors::kDarkText, colors::kFrame, 5);
  CImageButton* upgrade =
      AddButton(kUpgradeButton, UiText(5701), QRect(kWidth - kMargin - 100, kButtonTop, 100, 36),
                DialogFont(14, 16));
  upgrade->ApplyPrimaryLook(5);
  // Upgrade starts with the focus, though Enter ends the dialog as OK from any control (see
  // keyPressEvent).
  upgrade->setFocus();
}

void CCheckUpgradeDlg::BuildForced() {
  const double scale = devicePixelRatioF();
  const QString title =
      QString::fromStdString(FormatText(UiText(234).toStdString(), {info_.newVersion}));
  AddLabel(this, kForcedTitle, title, DialogFont(18, 20), colors::kDarkText,
           QRect(kMargin, 26, kWidth - 2 * kMargin, 36))
      ->setStyleSheet(QStringLiteral("background: transparent; color: %1; font-weight: bold")
                          .arg(colors::kDarkText.name()));
  AddPicture(this, kWarningPicture, kWarningIds, scale, QRect(kMargin, 72, 20, 20));
  AddLabel(this, kWarningText, UiText(info_.fromMainWindow ? 1476 : 1475), DialogFont(13, 15),
           kWarningTextColor, QRect(kMargin + 28, 64, kWidth - 2 * kMargin - 28, 36));
  AddReleaseNote(QRect(kMargin, 108, kWidth - 2 * kMargin, 138));
  // Centred: (440 - 120) / 2 = 160.
  CImageButton* upgrade =
      AddButton(kForcedUpgradeButton, UiText(5701), QRect((kWidth - 120) / 2, kButtonTop, 120, 36),
                DialogFont(14, 16));
  upgrade->ApplyPrimaryLook(5);
  // The button's own id is not OK: it ends the dialog as the upgrade.
  disconnect(upgrade, &CImageButton::commandTriggered, this, nullptr);
  // Only this connection is left, so a click gives kResultOk.
  connect(upgrade, &CImageButton::commandTriggered, this, [this] { done(kResultOk); });
  upgrade->setFocus();
}

void CCheckUpgradeDlg::OnLater() {
  uint32_t error = 0;
  // A failed write leaves settings_saved_ false. settings_error_ keeps the code of the first
  // failure and stays as it was when both writes succeed.
  settings_saved_ = SetSettingString("UpgradeLaterBtnClickDate", today_, &error);
  if (!settings_saved_) settings_error_ = error;
  if (!SetSettingString("UpgradeLaterBtnClickVersion", info_.newVersion, &error)) {
    if (settings_saved_) settings_error_ = error;
    settings_saved_ = false;
  }
  // Cancel is returned whether or not the writes succeeded.
  done(kResultCancel);
}

void CCheckUpgradeDlg::OnSkip() {
  uint32_t error = 0;
  settings_saved_ = SetSettingString("SkipVersion", info_.newVersion, &error);
  // Skip is returned even when SkipVersion was not stored; the error is 0 on success.
  settings_error_ = settings_saved_ ? 0 : error;
  done(kResultSkip);
}

// "Later", Escape and the close box. A forced offer has no "Later": only its close box gets here.
void CCheckUpgradeDlg::reject() {
  // A forced offer closes as Cancel without writing the Later settings.
  if (info_.force) {
    done(kResultCancel);
    return;
  }
  OnLater();
}

void CCheckUpgradeDlg::keyPressEvent(QKeyEvent* event) {
  // Return and the keypad's Enter both end the dialog as OK, whatever control has the focus; other
  // keys go to the base.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    done(kResultOk);
    return;
  }
  CMessageDlgBase::keyPressEvent(event);
}

}  // namespace veltrano::ui
