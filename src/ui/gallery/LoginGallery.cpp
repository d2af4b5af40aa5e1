// Gallery items of the login window: each page in its typical states, and the privacy dialog.
#include "auth/AuthConfig.h"
#include "auth/OtpBinding.h"
#include "auth/PasswordRules.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CQrCodeView.h"
#include "ui/gallery/Gallery.h"
#include "ui/login/CDlgBindInstruction.h"
#include "ui/login/CDlgDeviceBindShow.h"
#include "ui/login/CDlgOtpRecover.h"
#include "ui/login/CDlgPhoneAuth.h"
#include "ui/login/CDlgSubChangePass.h"
#include "ui/login/CDlgSubForgetPassword.h"
#include "ui/login/CDlgSubOtpBind.h"
#include "ui/login/CDlgSubTeam.h"
#include "ui/login/CLoginDlg.h"
#include "ui/login/CPrivacyPolicyDlg.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

// Factories for the login window's gallery items. They put each dialog straight into a state by
// setting its members, such as started_, the edits and the page objects, and by calling its
// handlers, rather than by sending it input.
class LoginGallery {
 public:
  // A login window on `page`, already past its start (no sign-in, no consent).
  static CLoginDlg* Window(LoginPage page, const std::function<void(CLoginDlg&)>& state = {}) {
    SetSettingInt("AgreePrivacyPolicy", 2);  // neither asks nor signs in at start
    auto* dialog = new CLoginDlg(QString());
    // Set before SetPage and the state callback, so both act on a window already past its start.
    dialog->started_ = true;
    dialog->SetPage(page);
    // The callback runs after the page is chosen, so it can fill and adjust that page's widgets.
    if (state) state(*dialog);
    return dialog;
  }

  // Puts a sample customer, user and password into the three edits, then calls ReadEdits so the
  // dialog takes these values in as well as showing them.
  static void Fill(CLoginDlg& d) {
    d.customer_edit_->setText(QStringLiteral("acme"));
    d.user_edit_->setText(QStringLiteral("alice.wong"));
    d.password_edit_->setText(QStringLiteral("Alice#2024"));
    d.ReadEdits();
  }

  // Returns the Chinese text when ChineseUi() holds and the English text otherwise, both decoded
  // as UTF-8.
  static QString Pick(const char* english, const char* chinese) {
    return QString::fromUtf8(ChineseUi() ? chinese : english);
  }

  // A plain 600 by 375 skin dialog, passed as the owner that some dialogs take for their prompts;
  // Alone hides it and hangs it under the dialog.
  static CSkinDialog* PromptOwner() {
    auto* owner = new CSkinDialog(0, kSkinHeader, kCaptionCloseSecond, nullptr);
    owner->resize(600, 375);
    return owner;
  }
  // A dialog that names a window for its prompts, shown on its own; the hidden owner goes with it.
  template <typename T>
  static T* Alone(T* dialog, QWidget* owner) {
    // Passing the dialog's own flags keeps it a window of the same kind while cutting it loose
    // from the owner, so the gallery grabs it alone.
    dialog->setParent(nullptr, dialog->windowFlags());
    // Reversing the parenthood after the detach avoids a cycle; deleting the dialog now deletes
    // the owner with it.
    owner->setParent(dialog);
    // An explicit hide keeps the owner from appearing inside the dialog when the gallery shows the
    // dialog.
    owner->hide();
    return dialog;
  }

  // Items for codes, binding, phone, organisations and passwords; Add appends them after the
  // "code" item, and this order is their order in the index.
  static void AddSecondFactorItems(QList<GalleryItem>& items) {
    items.append({"login", "otp-bind", [] {
                    return Window(LoginPage::OtpBindPage, [](CLoginDlg& d) {
                      d.ctx_->customerIdText = "acme";
                      // The same secret string goes both to the page and into the URI built by
                      // OtpAuthUri, so the text and the QR code shown belong together.
                      d.bind_page_->ShowBinding(
                          QStringLiteral("alice.wong"), QStringLiteral("JBSWY3DPEHPK3PXP"),
                          OtpAuthUri("alice.wong", "JBSWY3DPEHPK3PXP", "acme"));
                    });
                  }});
    items.append({"login", "otp-code-after-binding", [] {
                    return Window(LoginPage::OtpCodePage, [](CLoginDlg& d) {
                      // All six boxes get digits 1 to 6. UpdatePrimaryEnabled then runs against a
                      // complete code, since the boxes were filled without going through typing.
                      for (int i = 0; i < 6; ++i)
                        d.digit_boxes_[i]->setText(QString::number(i + 1));
                      d.UpdatePrimaryEnabled();
                    });
                  }});
    items.append({"login", "otp-bind-instruction", [] { return new CDlgBindInstruction(); }});
    items.append({"login", "otp-recover", [] {
                    auto* owner = PromptOwner();
                    return Alone(new CDlgOtpRecover(EngineContext(), owner), owner);
                  }});
    items.append({"login", "device-binding", [] {
                    return new CDlgDeviceBindShow(
                        QStringLiteral("alice.wong"),
                        QStringLiteral("4C4C4544-0051-3510-8051-C4C04F4B4E32"));
                  }});
    items.append({"login", "phone", [] {
                    auto* owner = PromptOwner();
                    return Alone(new CDlgPhoneAuth("+8613800138000", EngineContext(), owner),
                                 owner);
                  }});
    items.append({"login", "phone-locked", [] {
                    auto* owner = PromptOwner();
                    // A code is typed first, then a send result with code 4080 and one resend tick
                    // are fed in directly, with no network involved.
                    auto* dialog =
                        Alone(new CDlgPhoneAuth("+8613800138000", EngineContext(), owner), owner);
                    dialog->code_edit_->setText(QStringLiteral("604219"));
                    dialog->OnSendResult(4080, {});
                    dialog->OnResendTick();
                    return dialog;
                  }});
    items.append({"login", "organisations", [] {
                    // InstallAuthConfig runs before Window, so the window built next reads this
                    // config. The four entries include one long name and one that switches with
                    // the language.
                    AuthConfigState config;
                    config.supportDingTalk = true;
                    config.dingTalkConfigs = {
                        {"Acme Headquarters", "1", "acme-ding", ""},
                        {"Acme Research and Development Centre Shenzhen", "2", "acme-ding", ""},
                        {ChineseUi() ? "上海分公司" : "Acme Shanghai", "3", "acme-ding", ""},
                        {"Acme Logistics", "4", "acme-ding", ""}};
                    InstallAuthConfig(config);
                    return Window(LoginPage::OrganizationPage);
                  }});
    items.append({"login", "organisations-loading", [] {
                    AuthConfigState config;
                    config.supportDingTalk = true;
                    // Only two entries here, under the loading display, so the list differs from
                    // the "organisations" item.
                    config.dingTalkConfigs = {{"Acme Headquarters", "1", "acme-ding", ""},
                                              {"Acme Shanghai", "3", "acme-ding", ""}};
                    InstallAuthConfig(config);
                    return Window(LoginPage::OrganizationPage, [](CLoginDlg& d) {
                      d.ctx_->signInMethod = 0;
                      d.SetBusy(true);
                      d.SetLoadingDisplay(true);
                    });
                  }});
    items.append({"login", "forgot-password", [] {
                    return Window(LoginPage::ForgotPasswordPage, [](CLoginDlg& d) {
                      d.ctx_->customerIdText = "acme";
                      d.forget_page_->Enter(*d.ctx_, QStringLiteral("acme"));
                      d.forget_page_->account_->setText(QStringLiteral("alice.wong"));
                    });
                  }});
    items.append({"login", "forgot-password-code", [] {
                    return Window(LoginPage::ForgotPasswordPage, [](CLoginDlg& d) {
                      CDlgSubForgetPassword* page = d.forget_page_;
                      page->Enter(*d.ctx_, QStringLiteral("acme"));
                      // The masked phone and mailbox are set before ShowStage(1), so the code
                      // stage has them to show.
                      page->ctx_->maskedPhone = "138****8000";
                      page->ctx_->maskedMailbox = "alice.w***@acme.example";
                      page->ShowStage(1);
                      page->code_->setText(QStringLiteral("604219"));
                      page->new_password_->setText(QStringLiteral("Alice#2025"));
                      // The confirmation (Alice#2024) differs from the new password (Alice#2025),
                      // so OnConfirm runs on a mismatched pair. LockSend(true) has already locked
                      // sending.
                      page->confirm_password_->setText(QStringLiteral("Alice#2024"));
                      page->LockSend(true);
                      page->OnConfirm();
                    });
                  }});
    items.append({"login", "change-password", [] {
                    return Window(LoginPage::ChangePasswordPage, [](CLoginDlg& d) {
                      // A single rule is installed only for Check: "short" has 5 characters and no
                      // digit, so it fails the pattern of at least 8 characters with a letter and
                      // a digit.
                      ChangePasswordRules().rules = {
                          {"^(?=.*[0-9])(?=.*[A-Za-z]).{8,}$",
                           ChineseUi() ? "密码至少8位，且包含字母和数字"
                                       : "At least 8 characters with letters and digits"}};
                      CDlgSubChangePass* page = d.change_page_;
                      page->old_.edit->setText(QStringLiteral("Alice#2024"));
                      page->new_.edit->setText(QStringLiteral("short"));
                      page->confirm_.edit->setText(QStringLiteral("short"));
                      page->Check();
                      // Resets the rules right after Check, so items built later do not inherit
                      // this rule.
                      ChangePasswordRules() = {};
                    });
                  }});
    items.append({"login", "change-password-ready", [] {
                    return Window(LoginPage::ChangePasswordPage, [](CLoginDlg& d) {
                      CDlgSubChangePass* page = d.change_page_;
                      page->old_.edit->setText(QStringLiteral("Alice#2024"));
                      page->new_.edit->setText(QStringLiteral("Alice#2025"));
                      page->confirm_.edit->setText(QStringLiteral("Alice#2025"));
                      // The new and confirmed passwords match; Check runs with the rules cleared
                      // by the item before.
                      page->Check();
                    });
                  }});
    // The three CDlgPasswordResetOk items differ only in the kind passed to the constructor.
    items.append({"login", "password-reset-done",
                  [] { return new CDlgPasswordResetOk(CDlgPasswordResetOk::kPasswordReset); }});
    items.append({"login", "password-changed-at-sign-in",
                  [] { return new CDlgPasswordResetOk(CDlgPasswordResetOk::kChangedAtSignIn); }});
    items.append({"login", "code-limit",
                  [] { return new CDlgPasswordResetOk(CDlgPasswordResetOk::kCodeLimit); }});
  }

  // Appends the login items; this order is their order in the index: customer page, password page,
  // external sign-in, code entry, then the second-factor items and the privacy dialog.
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
                      // The unknown customer stays in the edit while the prompt is shown, with
                      // ShowTextPrompt's default kind.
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
                    // A chained assignment sets all three flags true; one organisation entry is
                    // added for the external page.
                    config.supportSso = config.supportDingTalk = config.ordinaryAuthAllowed = true;
                    config.dingTalkConfigs.push_back({"Acme", "1", "acme-ding", ""});
                    InstallAuthConfig(config);
                    return Window(LoginPage::ExternalSignInPage, [](CLoginDlg& d) {
                      d.customer_edit_->setText("acme");
                      // ReadEdits takes in the customer set just above before the external page is
                      // shown.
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
                      // Only the first three boxes are filled, with 4, 5 and 6, so the picture
                      // shows a code partly typed.
                      for (int i = 0; i < 3; ++i)
                        d.digit_boxes_[i]->setText(QString::number(i + 4));
                    });
                  }});
    AddSecondFactorItems(items);
    items.append({"login", "privacy-policy", [] {
                    // The update text follows the UI language, like the other language-dependent
                    // sample values.
                    return new CPrivacyPolicyDlg(ChineseUi()
                                                     ? QStringLiteral("更新于2023年05月15日")
                                                     : QStringLiteral("Updated on May 15, 2023"));
                  }});
  }
};

// Entry point named in the header; it forwards to LoginGallery::Add.
void AddLoginGalleryItems(QList<GalleryItem>& items) { LoginGallery::Add(items); }

}  // namespace veltrano::ui
