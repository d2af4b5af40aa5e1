// Gallery items of the login window: each page in its typical states, and the privacy dialog.
#include "auth/AuthConfig.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/gallery/Gallery.h"
#include "ui/login/CLoginDlg.h"
#include "ui/login/CPrivacyPolicyDlg.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

class LoginGallery {
 public:
  // A login window on `page`, already past its start (no sign-in, no consent).
  static CLoginDlg* Window(LoginPage page, const std::function<void(CLoginDlg&)>& state = {}) {
    SetSettingInt("AgreePrivacyPolicy", 2);  // neither asks nor signs in at start
    auto* dialog = new CLoginDlg(QString());
    dialog->started_ = true;
    dialog->SetPage(page);
    if (state) state(*dialog);
    return dialog;
  }

  static void Fill(CLoginDlg& d) {
    d.customer_edit_->setText(QStringLiteral("acme"));
    d.user_edit_->setText(QStringLiteral("alice.wong"));
    d.password_edit_->setText(QStringLiteral("Alice#2024"));
    d.ReadEdits();
  }

  static void Add(QList<GalleryItem>& items) {
    items.append({"login", "customer-empty", [] { return Window(LoginPage::CustomerIdPage); }});
    items.append({"login", "customer-busy", [] {
                    return Window(LoginPage::CustomerIdPage, [](CLoginDlg& d) {
                      d.customer_edit_->setText(QStringLiteral("acme"));
                      d.SetBusy(true);
                    });
                  }});
    items.append({"login", "customer-error", [] {
                    return Window(LoginPage::CustomerIdPage, [](CLoginDlg& d) {
                      d.customer_edit_->setText(QStringLiteral("nosuchcustomer"));
                      d.ShowTextPrompt(577);
                    });
                  }});
    items.append({"login", "password",
                  [] { return Window(LoginPage::PasswordPage, [](CLoginDlg& d) { Fill(d); }); }});
    items.append({"login", "password-busy", [] {
                    return Window(LoginPage::PasswordPage, [](CLoginDlg& d) {
                      Fill(d);
                      d.SetBusy(true);
                    });
                  }});
    items.append({"login", "password-info", [] {
                    return Window(LoginPage::PasswordPage, [](CLoginDlg& d) {
                      Fill(d);
                      d.ShowTextPrompt(1289, CDlgTopPrompt::kInformation);
                    });
                  }});
    items.append({"login", "password-warning", [] {
                    return Window(LoginPage::PasswordPage, [](CLoginDlg& d) {
                      Fill(d);
                      d.ShowTextPrompt(1255, CDlgTopPrompt::kWarning);
                    });
                  }});
    items.append(
        {"login", "password-and-external",
         [] { return Window(LoginPage::PasswordAndExternalPage, [](CLoginDlg& d) { Fill(d); }); }});
    items.append({"login", "external", [] {
                    AuthConfigState config;
                    config.supportSso = config.supportDingTalk = config.ordinaryAuthAllowed = true;
                    config.dingTalkConfigs.push_back({"Acme", "1", "acme-ding", ""});
                    InstallAuthConfig(config);
                    return Window(LoginPage::ExternalSignInPage, [](CLoginDlg& d) {
                      d.customer_edit_->setText("acme");
                      d.ReadEdits();
                    });
                  }});
    items.append({"login", "external-loading", [] {
                    AuthConfigState config;
                    config.supportSso = true;
                    InstallAuthConfig(config);
                    return Window(LoginPage::ExternalSignInPage, [](CLoginDlg& d) {
                      d.customer_edit_->setText("acme");
                      d.ReadEdits();
                      d.SetBusy(true);
                      d.SetLoadingDisplay(true);
                    });
                  }});
    items.append({"login", "code", [] {
                    return Window(LoginPage::OtpCodeRecoverablePage, [](CLoginDlg& d) {
                      for (int i = 0; i < 3; ++i)
                        d.digit_boxes_[i]->setText(QString::number(i + 4));
                    });
                  }});
    items.append({"login", "privacy-policy", [] {
                    return new CPrivacyPolicyDlg(ChineseUi()
                                                     ? QStringLiteral("更新于2023年05月15日")
                                                     : QStringLiteral("Updated on May 15, 2023"));
                  }});
  }
};

void AddLoginGalleryItems(QList<GalleryItem>& items) { LoginGallery::Add(items); }

}  // namespace veltrano::ui
