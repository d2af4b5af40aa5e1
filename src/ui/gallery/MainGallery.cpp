// Gallery items of the main window: the home page in each connection state and the other pages.
#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "foundation/SettingsStore.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/gallery/Gallery.h"
#include "ui/main/CDlgSaveOtpCode.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

// Factories for the main window's gallery items. Each Window call writes the same account into
// settings and builds a new CMainDlg. The items then set its step, counters, message bar or open
// settings sections by calling its methods and touching its members directly.
class MainGallery {
 public:
  // A main window of alice at acme, nothing connected, on `page`.
  static CMainDlg* Window(int page, const std::function<void(CMainDlg&)>& state = {}) {
    // Written before CMainDlg is constructed, and again for every item, so each window reads the
    // same account whatever earlier items did.
    SetSettingString("Username", "alice.wong");
    SetSettingString("CustomerId", "10086");
    SetSettingString("CustomerIdStr", "acme");
    auto* window = new CMainDlg(nullptr, false);
    window->ShowPage(page);
    if (state) state(*window);
    return window;
  }

  // The about page after an upgrade check: the button with or without a new version and badge.
  static CMainDlg* About(const std::string& version, bool available, bool badge) {
    // The window starts on the home page and moves to the about page only after upgrade_disabled_
    // is set, so it reaches that page with checks turned off.
    CMainDlg* w = Window(CMainDlg::kPageHome);
    w->upgrade_disabled_ = true;  // the picture shows the state set below, not a check's
    w->ShowPage(CMainDlg::kPageAbout);
    w->upgrade_version_ = version;
    // The version is stored before the refresh, so the button can show it; an empty version goes
    // with the "latest" picture.
    w->RefreshUpgradeButton(available, badge);
    return w;
  }

  static void Connected(CMainDlg& w) {
    // Steps through Connecting before Connected, then sets fixed rates of 12,400,000 and
    // 86,250,000 and a fixed elapsed text.
    w.SetStep(ConnectionStep::Connecting);
    w.SetStep(ConnectionStep::Connected);
    w.ShowRates(12'400'000, 86'250'000);
    w.elapsed_->SetText(QStringLiteral("01:23:45"));
  }

  static void OpenDiagnosis(CMainDlg& w) {
    // The header buttons are found by an object name equal to the section id as a number. When
    // none is found, nothing is clicked and the section stays closed in the picture.
    if (auto* header = w.settings_page_->findChild<QAbstractButton*>(
            QString::number(CSubDlgSetting::kDiagnosisHeader)))
      header->click();
  }

  static void Add(QList<GalleryItem>& items) {
    items.append({"main", "home-disconnected", [] { return Window(CMainDlg::kPageHome); }});
    items.append({"main", "home-connecting", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      w.SetStep(ConnectionStep::Connecting);
                      // Two ticks move the connecting animation two frames past its start.
                      w.OnAnimationTick();
                      w.OnAnimationTick();
                    });
                  }});
    items.append({"main", "home-connected", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      Connected(w);
                      // Closing the bar is the only difference from "home-connected-bar", which
                      // keeps the bar that Connected leaves.
                      w.CloseMessageBar();
                    });
                  }});
    items.append({"main", "home-connected-bar",
                  [] { return Window(CMainDlg::kPageHome, [](CMainDlg& w) { Connected(w); }); }});
    items.append({"main", "home-disconnecting", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      Connected(w);
                      w.CloseMessageBar();
                      w.SetStep(ConnectionStep::Disconnecting);
                    });
                  }});
    items.append({"main", "home-failed", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      w.ShowMessageBar(UiText(1436), CDlgTopPrompt::kError);
                    });
                  }});
    items.append({"main", "home-reconnecting", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      Connected(w);
                      w.ShowMessageBarId(1382, CDlgTopPrompt::kWarning);
                      w.ResetCounters(QStringLiteral("0.0"));
                    });
                  }});
    items.append({"main", "home-traffic-control", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      // The engine's connection_mode is set only while Connected runs and is set
                      // back to 0 after, so items built later see 0.
                      Engine().connection_mode = 3;
                      Connected(w);
                      w.CloseMessageBar();
                      Engine().connection_mode = 0;
                    });
                  }});
    items.append({"main", "settings", [] { return Window(CMainDlg::kPageSettings); }});
    items.append({"main", "settings-diagnosis-busy", [] {
                    return Window(CMainDlg::kPageSettings, [](CMainDlg& w) {
                      OpenDiagnosis(w);
                      w.settings_page_->SetDiagnosisBusy(true);
                    });
                  }});
    // The network check's result: 17 both good, 0 both bad, 16 only the report sent.
    for (const int bits : {17, 0, 16}) {
      // bits is captured by value in both lambdas, so each item keeps its own value; the names
      // come out as check-result-17, check-result-0 and check-result-16.
      items.append({"main", QStringLiteral("check-result-%1").arg(bits), [bits] {
                      return Window(CMainDlg::kPageSettings, [bits](CMainDlg& w) {
                        OpenDiagnosis(w);
                        w.ShowCheckResult(bits);
                      });
                    }});
    }
    items.append({"main", "settings-password", [] {
                    return Window(CMainDlg::kPageSettings, [](CMainDlg& w) {
                      auto* header = w.settings_page_->findChild<QAbstractButton*>(
                          QString::number(CSubDlgSetting::kPasswordHeader));
                      if (header) header->click();
                    });
                  }});
    // Every section open: taller than the window, the page scrolls (at the top, at the bottom).
    for (const bool bottom : {false, true}) {
      items.append(
          {"main", bottom ? "settings-all-open-bottom" : "settings-all-open", [bottom] {
             return Window(CMainDlg::kPageSettings, [bottom](CMainDlg& w) {
               // Each of the three section headers is clicked once to open it; a missing header is
               // skipped.
               for (const int id : {CSubDlgSetting::kAccountHeader, CSubDlgSetting::kPasswordHeader,
                                    CSubDlgSetting::kDiagnosisHeader})
                 if (auto* header =
                         w.settings_page_->findChild<QAbstractButton*>(QString::number(id)))
                   header->click();
               if (bottom) {
                 // Once shown: the scroll range comes with the page's size.
                 QScrollBar* bar = w.settings_page_->ScrollArea()->verticalScrollBar();
                 // Deferred with a zero timer because the maximum is known only after the page is
                 // shown and laid out; the gallery's Settle runs the timer before grabbing. The
                 // bar is the timer's context, so the call is dropped if the bar is gone.
                 QTimer::singleShot(0, bar, [bar] { bar->setValue(bar->maximum()); });
               }
             });
           }});
    }
    items.append({"main", "save-otp-code",
                  [] { return new CDlgSaveOtpCode(QStringLiteral("K7Q2M9XD4T8WRB3N")); }});
    items.append({"main", "log", [] {
                    return Window(CMainDlg::kPageLog, [](CMainDlg& w) {
                      // The list is cleared first, so the picture shows exactly the five fixed
                      // lines below.
                      w.log_list_->clear();
                      w.AddLogLine("2026-12-13 09:30:01 [INFO] The user starts connecting");
                      w.AddLogLine("2026-12-13 09:30:03 [INFO] Connected");
                      w.AddLogLine(
                          "2026-12-13 10:02:44 [WARN] The connection was interrupted. "
                          "Reconnecting...");
                      w.AddLogLine(
                          "2026-12-13 10:02:49 [ERROR] Connection failed (error code 12029): A "
                          "connection with the server could not be established");
                      w.AddLogLine(
                          "2026-12-13 10:03:05 [NOTICE] The session is unlocked and the datapath "
                          "of ZORVIK starts again");
                    });
                  }});
    items.append({"main", "account", [] { return Window(CMainDlg::kPageAccount); }});
    items.append({"main", "about", [] { return Window(CMainDlg::kPageAbout); }});
    // The three About variants set version, availability and badge: a new version with badge, a
    // new version without badge, and no new version.
    items.append({"main", "about-upgrade-badge", [] { return About("2.0.0", true, true); }});
    items.append({"main", "about-upgrade", [] { return About("2.0.0", true, false); }});
    items.append({"main", "about-upgrade-latest", [] { return About("", false, false); }});
  }
};

// Entry point named in the header; it forwards to MainGallery::Add.
void AddMainGalleryItems(QList<GalleryItem>& items) { MainGallery::Add(items); }

}  // namespace veltrano::ui
