// Page 1 of the main window: account facts, password change, network diagnosis, start at
// desktop sign-in, language, and signing out. Sections open and close by their headers; the
// page scrolls when they make it taller than the window.
#pragma once

#include <QWidget>
#include <vector>

class QLabel;
class QScrollArea;

namespace veltrano::ui {

class CCustomCheckbox;
class CImageButton;
class CImageButtonAnim;
class CImageEdit;
class CMainDlg;

class CSubDlgSetting : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 317;
  enum Control : int {
    kAccountHeader = 1056,
    kPasswordHeader = 1057,
    kDiagnosisHeader = 1075,
    kDiagnosisStart = 1076,
    kAutostartLabel = 1060,
    kAutostartCheck = 1095,
    kCustomerValue = 1402,
    kUserValue = 1404,
    kSerialValue = 1065,
    kOldPassword = 1022,
    kNewPassword = 1023,
    kConfirmPassword = 1024,
    kPasswordSave = 1025,
    kLanguageValue = 5011,
    kSignOut = 5012,
  };

  CSubDlgSetting(CMainDlg* window, QWidget* parent);

  // Fills the account facts, reads the autostart entry back and empties the password fields
  // (when the page is shown).
  void Refresh();
  // The password section is there: the account signs in with a password it may change.
  bool PasswordSectionShown() const { return save_ != nullptr; }
  bool SectionOpen(int header) const;
  // The diagnosis "Start" while a run works: disabled, no text, the busy picture turning.
  void SetDiagnosisBusy(bool busy);
  bool DiagnosisBusy() const { return diagnosis_busy_; }
  // Enter: the "Save" of the open password section, when it can be pressed.
  void PressDefaultButton();
  QScrollArea* ScrollArea() const { return scroll_; }
  // The texts shown for the account facts.
  static QString CustomerText(const std::string& typed, const std::string& numeric);
  static QString UserText(const std::string& name);
  static QString SerialText(const std::string& serial);

 private:
  struct Section {
    CImageButton* header = nullptr;
    std::vector<QWidget*> contents;
    int height = 0;
    bool open = false;
  };
  void Toggle(Section& section);
  void ShowArrow(Section& section);
  void Layout();
  void OnAutostartClicked();
  void OnSave();
  void UpdateSave();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CMainDlg* window_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;  // what scrolls: every control of the page
  std::vector<Section> sections_;
  QLabel* customer_ = nullptr;
  QLabel* user_ = nullptr;
  QLabel* serial_ = nullptr;
  QLabel* autostart_label_ = nullptr;
  CCustomCheckbox* autostart_ = nullptr;
  QLabel* language_label_ = nullptr;
  QLabel* language_ = nullptr;
  CImageButton* sign_out_ = nullptr;
  CImageButtonAnim* diagnosis_start_ = nullptr;
  bool diagnosis_busy_ = false;
  CImageEdit* password_fields_[3] = {};
  CImageButton* save_ = nullptr;
};

}  // namespace veltrano::ui
