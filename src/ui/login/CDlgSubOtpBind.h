// Login page 4: binding a new authenticator. Shows the QR code of the "otpauth://" text the
// authenticator app scans, links that explain the binding or copy the account name and the key
// (for apps that take them typed), and Next, which leads to the code entry. The key is shown
// here by design: it is what the user binds.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

class QLabel;

namespace veltrano::ui {

class CHyperlink;
class CImageButton;
class CQrCodeView;

class CDlgSubOtpBind : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 543;
  enum Control : int {
    kBack = 1107,
    kTitle = 1117,
    kExplanation = 1118,
    kQrArea = 1106,
    kScanCaption = 1124,
    kInstructions = 1429,
    kCopyAccount = 1430,
    kCopyKey = 1432,
    kNext = 1125,
  };

  explicit CDlgSubOtpBind(QWidget* parent);

  // Keeps the values and draws the code of `otpauth_uri`.
  void ShowBinding(const QString& account_name, const QString& otp_key,
                   const std::string& otpauth_uri);
  CQrCodeView* QrCode() const { return qr_; }

 signals:
  void nextRequested();
  void backRequested();
  // A copy to the clipboard worked (the login window confirms it).
  void copied();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Copy(const QString& text);
  void ShowInstructions();

  QString account_name_;
  QString otp_key_;
  CQrCodeView* qr_ = nullptr;
};

}  // namespace veltrano::ui
