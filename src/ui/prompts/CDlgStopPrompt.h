// "Disconnect from ZORVIK?" (type 0: disconnect or cancel connecting) and "Quit the program?"
// (type 1): OK (1, right) and Cancel (2, left); the close box and Escape answer Cancel.
#pragma once

#include "ui/prompts/CMessageDlgBase.h"

namespace veltrano::ui {

class CDlgStopPrompt : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 327;
  static constexpr int kText = 1074;
  enum Type { kDisconnect = 0, kQuit = 1 };

  explicit CDlgStopPrompt(int type, QWidget* parent = nullptr);
  int type() const { return type_; }

 private:
  int type_;
};

// Account notices with one OK button. After the orchestrator ended the session: type 1 the
// password was changed, 2 kicked off, 3 the directory configuration changed. In the login
// window: 0 the password was reset, 4 the password was changed at sign-in, 5 no more
// verification codes today.
class CDlgPasswordResetOk : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 1363;
  static constexpr int kText = 1093;
  enum Type {
    kPasswordReset = 0,
    kPasswordChanged = 1,
    kKickedOff = 2,
    kDirectoryChanged = 3,
    kChangedAtSignIn = 4,
    kCodeLimit = 5,
  };

  explicit CDlgPasswordResetOk(int type, QWidget* parent = nullptr);
};

}  // namespace veltrano::ui
