// The privacy policy and user agreement: shown over the dimmed login window when the user has
// not accepted the current version. Accept ends it with OK, Refuse with Cancel (the program then
// ends). The two documents open in the browser.
#pragma once

#include <QString>

#include "ui/skin/CSkinDialog.h"

class QLabel;

namespace veltrano::ui {

class CHyperlink;
class CImageButton;

class CPrivacyPolicyDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 303;

  // `date_text`: the current version as a date (empty when unknown).
  explicit CPrivacyPolicyDlg(const QString& date_text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void LayOut();
  int LayOutSentence(int top);

  QLabel* first_paragraph_ = nullptr;
  QLabel* second_paragraph_ = nullptr;
  QLabel* sentence_start_ = nullptr;
  CHyperlink* agreement_link_ = nullptr;
  QLabel* sentence_middle_ = nullptr;
  CHyperlink* policy_link_ = nullptr;
  QLabel* sentence_end_ = nullptr;
  CImageButton* refuse_button_ = nullptr;
  CImageButton* accept_button_ = nullptr;
};

}  // namespace veltrano::ui
