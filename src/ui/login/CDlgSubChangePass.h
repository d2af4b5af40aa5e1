// Login page 10: the password must be changed before going on (the sign-in answer said so).
// Old, new and confirmation fields are checked live against the tenant's change-password rules:
// a refused field gets a red frame and a warning picture whose hint bubble says why; Confirm is
// usable only when all three are filled and fine. The change runs on a worker (WM_USER+33
// reports); afterwards the user signs in again with the new password.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

class QLabel;

namespace veltrano::ui {

class CImageButton;
class CImageEdit;
class QtMessageSink;

class CDlgSubChangePass : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 618;
  enum Control : int {
    kBack = 1097,
    kTitle = 1399,
    kExplanation = 1083,
    kOldPassword = 1642,
    kNewPassword = 1638,
    kConfirmPassword = 1639,
    kOldWarning = 1150,
    kNewWarning = 1148,
    kConfirmWarning = 1149,
    kConfirm = 1138,
  };

  explicit CDlgSubChangePass(QWidget* parent);
  ~CDlgSubChangePass() override;

  // Empties the fields, clears the touched flags and the warnings.
  void Reset();
  // The hint of a field (empty when it is fine).
  QString Hint(int field) const;
  bool Busy() const { return busy_; }

  // The handler of the worker's result (GUI thread).
  void OnResult(uint32_t code, const QString& text);

 signals:
  // Back, or the change ended (`changed`: the password was changed): the login window returns
  // to the page it came from and forgets the typed password.
  void leaveRequested(bool changed);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class LoginGallery;  // shows the page in its states
  struct Field {
    CImageEdit* edit = nullptr;
    QLabel* warning = nullptr;
    QString hint;
    bool invalid = false;
  };
  void Check();
  void SetInvalid(Field& field, bool invalid);
  void OnConfirm();
  bool StartChangeWorker(const std::string& old_password, const std::string& new_password);
  void Prompt(const QString& text);

  Field old_;
  Field new_;
  Field confirm_;
  bool new_touched_ = false;
  bool old_touched_ = false;
  bool busy_ = false;
  CImageButton* confirm_button_ = nullptr;
  std::shared_ptr<QtMessageSink> sink_;
};

}  // namespace veltrano::ui
