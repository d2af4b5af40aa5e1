/*
 * Builds the page that shows an authenticator binding: a QR code of the otpauth text, a row of
 * three links and a Next button, all at fixed coordinates on a 596-pixel-wide page. ShowBinding
 * gives the copy links their account name and key and the QR view its text; until it is called,
 * both links copy empty text. Next and Back are only signalled outward, so the owning window
 * decides where they lead. A successful copy is also signalled, so the owner can confirm it.
 */
#include "ui/login/CDlgSubOtpBind.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

#include "foundation/Logging.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CQrCodeView.h"
#include "ui/login/CDlgBindInstruction.h"
#include "ui/login/LoginPageParts.h"
#include "ui/prompts/CLayerDlg.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 596;
constexpr int kClipboardChars = 511;  // what the Windows buffer of 1024 bytes held

}  // namespace

CDlgSubOtpBind::CDlgSubOtpBind(QWidget* parent) : QWidget(parent) {
  // The object name is the numeric template ID, the same scheme its controls use, so a parent can
  // find them with findChild by number.
  setObjectName(QString::number(kTemplateId));
  CImageButton* back = MakeBackButton(this, kBack);
  back->move(18, 4);
  connect(back, &QAbstractButton::clicked, this, &CDlgSubOtpBind::backRequested);

  MakePageLabel(this, kTitle, UiText(1334), PageTitleFont(), colors::kDarkText)
      ->setGeometry(120, 4, kWidth - 240, 26);
  QLabel* explanation =
      MakePageLabel(this, kExplanation, UiText(1335), DialogFont(13, 14), kPageGreyText);
  explanation->setWordWrap(true);
  explanation->setGeometry(60, 30, kWidth - 120, 36);

  qr_ = new CQrCodeView(this, kQrArea);
  // Centred horizontally: (596 - 116) / 2 = 240 pixels from the left.
  qr_->setGeometry((kWidth - 116) / 2, 68, 116, 116);
  MakePageLabel(this, kScanCaption, UiText(1339), DialogFont(13, 14), colors::kDarkText)
      ->setGeometry(120, 186, kWidth - 240, 18);

  // Three links in a row, thin lines between them.
  const QFont link_font = DialogFont(13, 14);
  const int link_ids[3] = {kInstructions, kCopyAccount, kCopyKey};
  const uint32_t link_texts[3] = {1336, 1337, 1338};
  const int link_width = 130;
  // Centres the 390-pixel row: (596 - 390) / 2 = 103, so the links start at 103, 233 and 363.
  const int row_left = (kWidth - 3 * link_width) / 2;
  for (int i = 0; i < 3; ++i) {
    CHyperlink* link = MakePageLink(this, link_ids[i], UiText(link_texts[i]), link_font);
    link->setGeometry(row_left + i * link_width, 206, link_width, 20);
  }
  // The links are looked up by their decimal IDs as object names. Each lambda reads its member at
  // click time, so it copies whatever ShowBinding stored last.
  connect(findChild<CHyperlink*>(QString::number(kInstructions)), &QAbstractButton::clicked, this,
          &CDlgSubOtpBind::ShowInstructions);
  connect(findChild<CHyperlink*>(QString::number(kCopyAccount)), &QAbstractButton::clicked, this,
          [this] { Copy(account_name_); });
  connect(findChild<CHyperlink*>(QString::number(kCopyKey)), &QAbstractButton::clicked, this,
          [this] { Copy(otp_key_); });

  CImageButton* next = MakePrimaryButton(this, kNext, UiText(1332));
  next->setGeometry((kWidth - 300) / 2, 230, 300, 32);
  connect(next, &QAbstractButton::clicked, this, [this] {
    WriteLog("Click Next button on Scan QRcode UI", kLogInfo);
    emit nextRequested();
  });
}

void CDlgSubOtpBind::ShowBinding(const QString& account_name, const QString& otp_key,
                                 const std::string& otpauth_uri) {
  // Both strings are stored before the QR text is set, so the copy links work even when drawing
  // the code fails; that failure is only logged.
  account_name_ = account_name;
  otp_key_ = otp_key;
  if (!qr_->SetText(otpauth_uri)) WriteLog("Can not assign memory for QRcode", kLogError);
}

void CDlgSubOtpBind::Copy(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    WriteLog("Can not open the Clipboard, error code=0", kLogError);
    return;
  }
  // Text beyond 511 characters is cut off before it reaches the clipboard.
  clipboard->setText(text.left(kClipboardChars));
  // Emitted only after setText; a missing clipboard returns early with a log entry and no signal.
  emit copied();
}

void CDlgSubOtpBind::ShowInstructions() {
  QWidget* window = this->window();
  // The overlay and the instruction dialog both belong to the top-level window and live on the
  // stack. exec blocks until the dialog closes, and only then is the overlay hidden.
  CLayerDlg overlay(window);
  overlay.show();
  CDlgBindInstruction dialog(window);
  dialog.exec();
  overlay.hide();
}

void CDlgSubOtpBind::paintEvent(QPaintEvent*) {
  // The separators between the three links.
  QPainter painter(this);
  painter.setPen(colors::kFrame);
  // The 130 here must stay equal to link_width in the constructor. The lines at x = 233 and 363
  // are the boundaries between the three links, drawn from y 210 to 222 inside the 206 to 226 link
  // row.
  const int row_left = (kWidth - 3 * 130) / 2;
  for (int i = 1; i < 3; ++i) painter.drawLine(row_left + i * 130, 210, row_left + i * 130, 222);
}

void CDlgSubOtpBind::keyPressEvent(QKeyEvent* event) {
  // Enter is the login window's (it moves on to the code); Escape closes nothing.
  if (event->key() == Qt::Key_Escape) {
    // Accepting Escape stops it from propagating to the parent dialog. Enter and other keys go to
    // QWidget::keyPressEvent, which ignores them, so the parent receives them.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace veltrano::ui
