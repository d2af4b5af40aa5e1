// The offer to repair a known configuration problem: the problem's text (chosen by its code), a
// Cancel button (2, left) and an OK button (1, right). OK on code 12031 turns TLS 1.2 back on for
// the client before the prompt closes and remembers whether that changed anything; for the other
// codes the caller carries out the fix. The close box and Escape answer Cancel.
#pragma once

#include <cstdint>

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgFixAuto : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 422;
  static constexpr int kText = 1088;

  explicit CDlgFixAuto(uint32_t code, QWidget* parent = nullptr);

  uint32_t Code() const { return code_; }
  // Code 12031 answered OK: the client's TLS setting was changed and TLS 1.2 is now allowed.
  bool Changed() const { return changed_; }
  // The prompt's text for `code`.
  static QString PromptText(uint32_t code);

  void done(int result) override;

 private:
  uint32_t code_;
  bool changed_ = false;
  bool answered_ = false;
};

}  // namespace veltrano::ui
