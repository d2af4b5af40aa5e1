// "Lost your phone?": a modal dialog that takes the recovery code saved at binding time and asks
// the orchestrator for a new authenticator secret (the worker reports with WM_USER+22). Ends
// with OK when the orchestrator accepted the code (the new OTP values are then in place), with
// Cancel otherwise. Prompts appear on the login window's message bar.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "session/EngineContext.h"
#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CImageEdit;
class QtMessageSink;

class CDlgOtpRecover : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 534;
  enum Control : int { kText = 1330, kCodeEdit = 1411 };

  CDlgOtpRecover(const EngineContext& context, QWidget* prompt_owner);
  ~CDlgOtpRecover() override;

  void OnResult(uint32_t code, const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnOk();
  bool StartRecoverWorker(const std::string& code);
  void Prompt(const QString& text, int kind);

  std::shared_ptr<EngineContext> ctx_;
  std::shared_ptr<QtMessageSink> sink_;
  QWidget* prompt_owner_;
  CImageEdit* edit_ = nullptr;
};

}  // namespace veltrano::ui
