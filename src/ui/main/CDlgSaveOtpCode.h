// The recovery code of a newly bound authenticator, shown once when the main window opens: the
// user keeps it to recover from a lost phone. OK copies it and closes; a failed copy keeps the
// dialog open.
#pragma once

#include <QString>

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgSaveOtpCode : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 536;
  enum Control : int { kIcon = 1112, kTitle = 1113, kText = 1114, kCode = 1115 };

  explicit CDlgSaveOtpCode(const QString& code, QWidget* parent = nullptr);

  void done(int result) override;
  // The rectangle around the code: 4 wider and 5 higher on each side than the text.
  QRect CodeFrame() const { return code_frame_; }

 protected:
  void PaintForeground(QPainter& painter) override;

 private:
  QString code_;
  QRect code_frame_;
};

}  // namespace veltrano::ui
