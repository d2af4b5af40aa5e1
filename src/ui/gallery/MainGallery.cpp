// Gallery items of the main window: the home page in each connection state and the other pages.
#include <QAbstractButton>
#include <QLabel>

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

class MainGallery {
 public:
  // A main window of alice at acme, nothing connected, on `page`.
  static CMainDlg* Window(int page, const std::function<void(CMainDlg&)>& state = {}) {
    SetSettingString("Username", "alice.wong");
    SetSettingString("CustomerId", "10086");
    SetSettingString("CustomerIdStr", "acme");
    auto* window = new CMainDlg(nullptr, false);
    window->ShowPage(page);
    if (state) state(*window);
    return window;
  }

  static void Connected(CMainDlg& w) {
    w.SetStep(ConnectionStep::Connecting);
    w.SetStep(ConnectionStep::Connected);
    w.ShowRates(12'400'000, 86'250'000);
    w.elapsed_->SetText(QStringLiteral("01:23:45"));
  }

  static void Add(QList<GalleryItem>& items) {
    items.append({"main", "home-disconnected", [] { return Window(CMainDlg::kPageHome); }});
    items.append({"main", "home-connecting", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      w.SetStep(ConnectionStep::Connecting);
                      w.OnAnimationTick();
                      w.OnAnimationTick();
                    });
                  }});
    items.append({"main", "home-connected", [] {
                    return Window(CMainDlg::kPageHome, [](CMainDlg& w) {
                      Connected(w);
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
                      Engine().connection_mode = 3;
                      Connected(w);
                      w.CloseMessageBar();
                      Engine().connection_mode = 0;
                    });
                  }});
    items.append({"main", "settings", [] { return Window(CMainDlg::kPageSettings); }});
    items.append({"main", "settings-password", [] {
                    return Window(CMainDlg::kPageSettings, [](CMainDlg& w) {
                      auto* header = w.settings_page_->findChild<QAbstractButton*>(
                          QString::number(CSubDlgSetting::kPasswordHeader));
                      if (header) header->click();
                    });
                  }});
    items.append({"main", "save-otp-code",
                  [] { return new CDlgSaveOtpCode(QStringLiteral("K7Q2M9XD4T8WRB3N")); }});
    items.append({"main", "log", [] {
                    return Window(CMainDlg::kPageLog, [](CMainDlg& w) {
                      w.log_list_->clear();
                      w.AddLogLine("2026-12-13 09:30:01 [INFO] The user starts connecting");
                      w.AddLogLine("2026-12-13 09:30:03 [INFO] Connected");
                      w.AddLogLine(
                          "2026-12-13 10:02:44 [WARN] The connection was interrupted. "
                          "Reconnecting...");
                      w.AddLogLine(
                          "2026-12-13 10:02:49 [ERROR] Connection failed (error code 503)");
                    });
                  }});
    items.append({"main", "account", [] { return Window(CMainDlg::kPageAccount); }});
    items.append({"main", "about", [] { return Window(CMainDlg::kPageAbout); }});
  }
};

void AddMainGalleryItems(QList<GalleryItem>& items) { MainGallery::Add(items); }

}  // namespace veltrano::ui
