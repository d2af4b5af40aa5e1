/*
 * Builds the settings page inside a scroll area: collapsible sections for the account facts, an
 * optional password change and the diagnosis start, followed by the autostart box, the language
 * and the sign-out button. Each section keeps its header, its controls and a fixed height. The
 * controls carry "row" and optional "rowHeight" properties from which Layout places them, and
 * Toggle flips a section, shows or hides its controls and lays out again. Refresh fills the facts
 * and empties the password fields; typing enables Save through UpdateSave, and OnSave checks the
 * fields and hands the change to a detached thread.
 */
#include "ui/main/CSubDlgSetting.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <system_error>
#include <thread>

#include "auth/ChangePassword.h"
#include "engine/EngineState.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageButtonAnim.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/FormEdit.h"
#include "ui/controls/PlainText.h"
#include "ui/main/AutostartEntry.h"
#include "ui/main/CMainDlg.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kLeft = 24;
constexpr int kWidth = 500;
constexpr int kHeaderHeight = 40;
constexpr int kArrowSide = 12;
constexpr int kWheelStep = 60;  // pixels a wheel notch scrolls
const QColor kLabelColor(0x84, 0x8B, 0x9A);

// A transparent plain-text label in the dialog font; a nonzero id also becomes its object name, so
// only labels made with an id can be found by their number.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QColor& color, int id = 0) {
  auto* label = new QLabel(parent);
  ShowAsPlainText(label);
  label->setFont(DialogFont(13, 16));
  label->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color.name()));
  label->setText(text);
  if (id) label->setObjectName(QString::number(id));
  return label;
}

// A flat, rounded header with left-aligned text, 6 pixels lower than the 40-pixel slot Layout
// gives it, so that stacked headers keep a gap; the constructor and ShowArrow add the arrow
// picture later.
CImageButton* MakeHeader(QWidget* parent, int id, const QString& caption) {
  auto* header = new CImageButton(caption, parent, id);
  header->setObjectName(QString::number(id));
  header->setFont(DialogFont(15, 18));
  header->center_text = false;
  header->text_offset = QPoint(12, 0);
  header->normal_color = Qt::white;
  header->hover_color = QColor(0xF1, 0xF7, 0xFC);
  header->pressed_color = QColor(0xE4, 0xEB, 0xF4);
  header->border_color = colors::kFrame;
  header->custom_text_color = true;
  header->text_color = QColor(0x34, 0x3A, 0x40);
  header->rounded = true;
  header->corner_diameter = 6;
  header->resize(kWidth, kHeaderHeight - 6);
  return header;
}

}  // namespace

// Example: typed "acme" and numeric "1234" give "acme (1234)", with only the typed part shortened;
// an empty typed id, or one equal to the numeric, shows the numeric alone, shortened to 20.
QString CSubDlgSetting::CustomerText(const std::string& typed, const std::string& numeric) {
  if (!typed.empty() && typed != numeric)
    return QString::fromStdString(TruncateForDisplay(typed, 20) + " (" + numeric + ")");
  return QString::fromStdString(TruncateForDisplay(numeric, 20));
}

QString CSubDlgSetting::UserText(const std::string& name) {
  return QString::fromStdString(TruncateForDisplay(name, 32));
}

QString CSubDlgSetting::SerialText(const std::string& serial) {
  // substr keeps the first 12 characters; a shorter serial comes back whole.
  return QString::fromStdString(serial.substr(0, 12));
}

CSubDlgSetting::CSubDlgSetting(CMainDlg* window, QWidget* parent)
    : QWidget(parent), window_(window) {
  setObjectName(QString::number(kTemplateId));
  setAttribute(Qt::WA_TranslucentBackground);
  // With every section open the page is taller than the window: it scrolls, by the wheel (60
  // pixels a notch), by its scroll bar, and to whatever control takes the keyboard focus.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("settings-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The content follows the viewport's width; its height is what the open sections need.
  scroll_->setWidgetResizable(true);
  QPalette background = scroll_->viewport()->palette();
  background.setColor(QPalette::Window, colors::kLightBackground);
  scroll_->viewport()->setPalette(background);
  scroll_->viewport()->setBackgroundRole(QPalette::Window);
  scroll_->viewport()->setAutoFillBackground(true);
  scroll_->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 0; }"
      "QScrollBar::handle:vertical { background: #D4DFEB; border-radius: 3px; min-height: 30px;"
      " margin: 0 1px; }"
      "QScrollBar::handle:vertical:hover { background: #AAB6C6; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  // One wheel notch moves wheelScrollLines single steps, so the step is scaled to make a notch 60
  // pixels: with 3 lines a notch the step is 20.
  scroll_->verticalScrollBar()->setSingleStep(kWheelStep / QApplication::wheelScrollLines());
  auto* content = new QWidget(scroll_);
  content->setObjectName(QStringLiteral("settings-content"));
  content->setPalette(background);
  content->setAutoFillBackground(true);
  scroll_->setWidget(content);
  content_ = content;
  QWidget* const page = content;

  // Layout stacks sections in sections_ order, so the password section, when present, sits between
  // the account and diagnosis sections.
  Section account;
  account.header = MakeHeader(page, kAccountHeader, UiText(5010));
  account.height = 96;
  const int label_width = 150;
  // Caption at x 36 and value at x 186, 326 wide, on the same row; Layout keeps these x values and
  // sets only y, 30 pixels a row.
  auto add_fact = [&](uint32_t label_text, int id, QLabel*& value, int row) {
    QLabel* label = MakeLabel(page, UiText(label_text), kLabelColor);
    label->setGeometry(kLeft + 12, 0, label_width, 24);
    label->setProperty("row", row);
    value = MakeLabel(page, QString(), colors::kDarkText, id);
    value->setGeometry(kLeft + 12 + label_width, 0, kWidth - label_width - 24, 24);
    value->setProperty("row", row);
    account.contents.push_back(label);
    account.contents.push_back(value);
  };
  add_fact(347, kCustomerValue, customer_, 0);
  add_fact(348, kUserValue, user_, 1);
  add_fact(350, kSerialValue, serial_, 2);
  sections_.push_back(account);

  // Only an account that signs in with a password here can change it here.
  if (GetSettingInt("ShowChangePass", 1) != 0 && GetSettingInt("EnableOuterAuth2", 0) == 0) {
    // Without this section save_ and the three field pointers stay null, which
    // PasswordSectionShown, Refresh and PressDefaultButton rely on.
    Section password;
    password.header = MakeHeader(page, kPasswordHeader, UiText(5018));
    password.height = 154;
    const int ids[3] = {kOldPassword, kNewPassword, kConfirmPassword};
    for (int i = 0; i < 3; ++i) {
      // Captions are texts 351 to 353; rows are 38 pixels apart, so Save on row 3 sits 114 pixels
      // below the first field.
      QLabel* label = MakeLabel(page, UiText(351 + i), kLabelColor);
      label->setGeometry(kLeft + 12, 0, label_width, 32);
      label->setProperty("row", i);
      label->setProperty("rowHeight", 38);
      CImageEdit* field = MakeFormEdit(page, ids[i], QString(), true);
      field->setGeometry(kLeft + 12 + label_width, 0, 260, 32);
      field->setProperty("row", i);
      field->setProperty("rowHeight", 38);
      // Every input message checks Save again, so it is enabled exactly while all three fields
      // hold text.
      connect(field, &CImageEdit::messagePosted, this, [this](uint32_t message, quint64, qint64) {
        if (message == CImageEdit::kMsgInput) UpdateSave();
      });
      label->setBuddy(field);  // the field's name for a screen reader
      password_fields_[i] = field;
      password.contents.push_back(label);
      password.contents.push_back(field);
    }
    save_ = new CImageButton(UiText(5037), page, kPasswordSave);
    save_->setObjectName(QString::number(kPasswordSave));
    save_->setFont(DialogFont(13, 16));
    save_->ApplyPrimaryLook(3);
    save_->setGeometry(kLeft + 12 + label_width, 0, 120, 32);
    save_->setProperty("row", 3);
    save_->setProperty("rowHeight", 38);
    connect(save_, &QAbstractButton::clicked, this, &CSubDlgSetting::OnSave);
    password.contents.push_back(save_);
    sections_.push_back(password);
  }

  Section diagnosis;
  diagnosis.header = MakeHeader(page, kDiagnosisHeader, UiText(5016));
  diagnosis.height = 44;
  // Start is only resized, so its x of 0 makes Layout move it to x 36 on row 0.
  auto* start = new CImageButtonAnim(UiText(226), page, kDiagnosisStart);
  start->setObjectName(QString::number(kDiagnosisStart));
  start->setFont(DialogFont(13, 16));
  start->ApplyPrimaryLook(3);
  start->resize(120, 32);
  start->setProperty("row", 0);
  // A busy picture that cannot be loaded is logged and the page is still built.
  try {
    start->SetPictureFile(
        CImageResource::ScaledFileName(QStringLiteral("loading"), devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Diagnosis busy picture");
  }
  connect(start, &QAbstractButton::clicked, this, [this] { window_->StartSettingsDiagnosis(); });
  diagnosis_start_ = start;
  diagnosis.contents.push_back(start);
  sections_.push_back(diagnosis);

  // The header handlers capture references into sections_; adding a section after this loop could
  // reallocate the vector and leave them dangling. Every section starts closed with its controls
  // hidden.
  for (Section& section : sections_) {
    for (QWidget* w : section.contents) w->hide();
    section.header->image_size = QSize(kArrowSide, kArrowSide);
    // Centred vertically in the 34-pixel header: (34 - 12) / 2 = 11.
    section.header->image_position =
        QPoint(kWidth - kArrowSide - 14, (kHeaderHeight - 6 - kArrowSide) / 2);
    ShowArrow(section);
    connect(section.header, &QAbstractButton::clicked, this, [this, &section] { Toggle(section); });
  }

  autostart_ = new CCustomCheckbox(page, kAutostartCheck);
  autostart_->setObjectName(QString::number(kAutostartCheck));
  autostart_->setCheckable(true);
  autostart_->resize(14, 14);
  connect(autostart_, &QAbstractButton::clicked, this, &CSubDlgSetting::OnAutostartClicked);
  autostart_label_ = MakeLabel(page, UiText(171), colors::kDarkText, kAutostartLabel);
  autostart_label_->setBuddy(autostart_);

  language_label_ = MakeLabel(page, UiText(5017), kLabelColor);
  language_ = MakeLabel(page, ChineseUi() ? QStringLiteral("简体中文") : QStringLiteral("English"),
                        colors::kDarkText, kLanguageValue);

  sign_out_ = new CImageButton(UiText(5003), page, kSignOut);
  sign_out_->setObjectName(QString::number(kSignOut));
  sign_out_->setFont(DialogFont(13, 16));
  sign_out_->ApplySecondaryLook();
  sign_out_->resize(150, 34);
  connect(sign_out_, &QAbstractButton::clicked, this, [this] { window_->AskSwitchAccount(); });
  // resizeEvent lays out again once the page has its real size.
  Refresh();
  Layout();
}

// Finds the section by its header's command id; an id without a section, such as the password
// header when that section is absent, counts as closed.
bool CSubDlgSetting::SectionOpen(int header) const {
  for (const Section& s : sections_)
    if (s.header->commandId() == header) return s.open;
  return false;
}

void CSubDlgSetting::Refresh() {
  customer_->setText(
      CustomerText(GetSettingString("CustomerIdStr"), GetSettingString("CustomerId")));
  const std::string third = GetSettingString("ThirdUser");
  // A ThirdUser name, when set, is shown instead of Username.
  user_->setText(UserText(third.empty() ? GetSettingString("Username") : third));
  serial_->setText(SerialText(GetDeviceSerial()));
  // The box says what the user chose last; the entry itself is not examined.
  autostart_->setChecked(GetSettingInt("AutoStart", 0) == 1);
  // The fields are null when the password section is absent.
  for (CImageEdit* field : password_fields_)
    if (field) field->clear();
  if (save_) UpdateSave();
}

// Called only when the password section exists, so save_ and all three fields are non-null.
void CSubDlgSetting::UpdateSave() {
  bool filled = true;
  for (CImageEdit* field : password_fields_) filled = filled && !EditText(field).isEmpty();
  if (filled)
    save_->ApplyPrimaryLook(3);
  else
    save_->ApplyDisabledPrimaryLook();
  save_->setEnabled(filled);
}

void CSubDlgSetting::OnSave() {
  // Also covers PressDefaultButton and any direct call: nothing happens while a field is empty.
  if (!save_->isEnabled()) return;
  window_->CloseMessageBar();
  const std::string old_password = RemoveControlChars(EditText(password_fields_[0]).toStdString());
  const std::string new_password = RemoveControlChars(EditText(password_fields_[1]).toStdString());
  const std::string confirmation = EditText(password_fields_[2]).toStdString();
  // A nonzero result is a text id; it is shown in the error bar and stops the change.
  if (const int refused = CheckSettingsPasswordFields(old_password, new_password, confirmation)) {
    window_->ShowMessageBarId(static_cast<uint32_t>(refused), CDlgTopPrompt::kError);
    return;
  }
  // The heartbeat's 401 waits while the change may end the session on its own.
  Engine().diagnosis_running = true;
  // The lambda captures the request by value, so the thread keeps its own copy after OnSave
  // returns.
  const ChangePasswordRequest request{window_->Sink(), old_password, new_password};
  try {
    std::thread([request] { ChangePasswordFromSettings(request); }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "Failed to start the password change: %s", {error.what()});
    Engine().diagnosis_running = false;
    window_->ShowMessageBarId(1256, CDlgTopPrompt::kError);
  }
}

void CSubDlgSetting::PressDefaultButton() {
  // Enter does nothing unless the password section exists, is open and Save is enabled.
  if (save_ && SectionOpen(kPasswordHeader) && save_->isEnabled()) OnSave();
}

void CSubDlgSetting::keyPressEvent(QKeyEvent* event) {
  // Return, Enter and Escape are accepted even when nothing happens, so they do not reach the
  // parent widgets; all other keys go to QWidget.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    PressDefaultButton();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CSubDlgSetting::SetDiagnosisBusy(bool busy) {
  // DiagnosisBusy reads this flag, and StartSettingsDiagnosis ignores clicks while it is set; the
  // empty text leaves the button to the turning picture.
  diagnosis_busy_ = busy;
  diagnosis_start_->setEnabled(!busy);
  diagnosis_start_->setText(busy ? QString() : UiText(226));
  diagnosis_start_->SetAnimating(busy);
}

void CSubDlgSetting::Toggle(Section& section) {
  // Any open check result is closed before the page's height changes.
  window_->CloseCheckResult();
  section.open = !section.open;
  for (QWidget* w : section.contents) w->setVisible(section.open);
  ShowArrow(section);
  Layout();
}

// The header's arrow: pointing right while the section is closed, down while it is open; one
// picture for scale 1 and 1.25, one for 2, one drawn for the largest scale for all others.
void CSubDlgSetting::ShowArrow(Section& section) {
  const double scale = devicePixelRatioF();
  // Example: scale 1.0 or 1.25 gives set 0, 2.0 gives 1, and 1.5 or 3.0 give 2; at 1.5 a closed
  // section shows picture 313 and an open one 316.
  const int set = scale < 1.4 ? 0 : (scale > 1.9 && scale < 2.1) ? 1 : 2;
  const int id = (section.open ? 314 : 311) + set;
  try {
    section.header->replaceIcon(id);
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Section arrow");
  }
  section.header->setProperty("arrow", id);
  section.header->update();
}

void CSubDlgSetting::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll area covers the whole page; Layout then recomputes the content height.
  scroll_->setGeometry(rect());
  Layout();
}

void CSubDlgSetting::Layout() {
  // Example with only the account section open and no password section: the account header at 8,
  // its rows at 52, 82 and 112, the diagnosis header at 144, autostart at 192, language at 228,
  // sign-out at 268, and a content height of 318.
  int y = 8;
  for (Section& section : sections_) {
    section.header->move(kLeft, y);
    y += kHeaderHeight;
    if (!section.open) continue;
    for (QWidget* w : section.contents) {
      const QVariant row_height = w->property("rowHeight");
      w->move(
          w->x() > kLeft ? w->x() : kLeft + 12,
          y + 4 + (row_height.isValid() ? row_height.toInt() : 30) * w->property("row").toInt());
    }
    y += section.height;
  }
  y += 8;
  autostart_->move(kLeft + 2, y + 5);
  autostart_label_->setGeometry(kLeft + 24, y, kWidth - 24, 24);
  y += 36;
  language_label_->setGeometry(kLeft, y, 150, 24);
  language_->setGeometry(kLeft + 162, y, kWidth - 162, 24);
  y += 40;
  sign_out_->move(kLeft, y);
  y += sign_out_->height() + 16;
  // Scroll range: the page's height is what shows, the content's what there is.
  content_->setMinimumHeight(y);
}

void CSubDlgSetting::OnAutostartClicked() {
  // The click has already toggled the box, so isChecked is the wanted state; on failure the box is
  // set back, and the AutoStart setting is written only after the entry has changed.
  const bool on = autostart_->isChecked();
  std::string error;
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  if (!AutostartEntry::Set(on, program, &error)) {
    WriteLogF(kLogError, "Failed to change the autostart entry %s: %s",
              {AutostartEntry::Path(), error});
    autostart_->setChecked(!on);
    window_->CloseCheckResult();
    window_->ShowMessageBarId(1251, CDlgTopPrompt::kError);
    return;
  }
  // A failed write of the setting is only logged; the entry stays as set.
  if (!SetSettingInt("AutoStart", on ? 1 : 0))
    WriteLogF(kLogError, "Failed to save %s to registry, error code:%u", {"AutoStart", 0u});
  WriteLogF(kLogInfo, "Autostart %s: %s", {on ? "on" : "off", AutostartEntry::Path()});
}

}  // namespace veltrano::ui
