// The upgrade offer: the new version, its release note and what the user may do about it.
//
// Normal offer: "Later" (stores today's date and the version, so the offer comes back at most
// once a day), upgrade, and the link "Skip This Version" (stores the version; it is not offered
// again unless forced). Forced offer: only the upgrade button and a warning that this version is
// no longer supported; Escape does nothing, and the close box is the only way out (the caller
// decides what that means).
//
// Results: kResultOk (upgrade), kResultCancel ("Later", or the close box of a forced offer),
// kResultSkip. Enter = upgrade; Escape = "Later" unless forced.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "ui/prompts/CMessageDlgBase.h"
#include "upgrade/UpgradeCheck.h"

class QTextEdit;

namespace veltrano::ui {

class CHyperlink;

class CCheckUpgradeDlg : public CMessageDlgBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 195;
  static constexpr int kResultSkip = 255;

  // Control IDs (the object names of the controls).
  enum Control : int {
    kPicture = 1052,
    kTitle = 1051,
    kReleaseNote = 1053,
    kLaterButton = 2,
    kUpgradeButton = 1,
    kSkipLink = 1290,
    kForcedUpgradeButton = 1054,
    kWarningPicture = 1144,
    kWarningText = 1145,
    kForcedTitle = 1146,
  };

  // `today`: "%Y%m%d" stored by "Later" (empty: the local date now).
  explicit CCheckUpgradeDlg(const UpgradeInfo& info, QWidget* parent = nullptr,
                            std::string today = {});

  bool Forced() const { return info_.force; }
  const UpgradeInfo& Info() const { return info_; }
  // Whether "Later" or "Skip This Version" stored its settings, and the store's error if not.
  bool SettingsSaved() const { return settings_saved_; }
  uint32_t SettingsError() const { return settings_error_; }

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildOffer();
  void BuildForced();
  QTextEdit* AddReleaseNote(const QRect& rect);
  void OnLater();
  void OnSkip();

  UpgradeInfo info_;
  std::string today_;
  bool settings_saved_ = true;
  uint32_t settings_error_ = 0;
};

}  // namespace veltrano::ui
