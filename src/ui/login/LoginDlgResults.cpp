// The login window's reactions to what the sign-in worker reports: results, discovery failures,
// the one-time-code request, the browser sign-in's loading display, and the privacy consent.
#include <QLabel>
#include <QRegularExpression>

#include "auth/AuthConfig.h"
#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "auth/LoginState.h"
#include "auth/NoticeRequest.h"
#include "auth/OrchNotice.h"
#include "auth/OtpBinding.h"
#include "auth/OtpSecondFactor.h"
#include "auth/PrivacyVersion.h"
#include "auth/SignInRequests.h"
#include "diagnostics/TlsCheck.h"
#include "engine/ProcessCompliance.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/login/CDlgDeviceBindShow.h"
#include "ui/login/CDlgPhoneAuth.h"
#include "ui/login/CDlgSubChangePass.h"
#include "ui/login/CDlgSubOtpBind.h"
#include "ui/login/CDlgSubTeam.h"
#include "ui/login/CLoginDlg.h"
#include "ui/login/CPrivacyPolicyDlg.h"
#include "ui/notices/NoticePresenter.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CDlgVersionLow.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

// Message numbers above kWmUser that OnWorkerMessage handles alongside the shared ones such as
// kWmSignInResult and kWmValidateFailed.
constexpr uint32_t kWmUpgradeOffer = kWmUser + 9;
constexpr uint32_t kWmShowPageAgain = kWmUser + 28;
// 502 sends OnSignInResult off to ask for a notice instead of ending the attempt, and 12031 goes
// straight to the TLS fix offer from there rather than through OnOtherResult.
constexpr uint32_t kCodeUpgradeNotice = 502;
constexpr uint32_t kCodeRunningNotice = 24549;
constexpr uint32_t kCodeConnectionReset = 12031;
// kCodePrivacyChanged is handled only as a discovery failure, where it starts the consent timer;
// kCodeChoosePage is handled only as a sign-in result, where it shows the current page again.
constexpr uint32_t kCodePrivacyChanged = 10000;
constexpr uint32_t kCodeChoosePage = 10001;
// Handled together with 12157 in both OnOtherResult and OnDiscoveryFailure, each time through
// OfferAutomaticFix.
constexpr uint32_t kSecureChannelFailure = 0x80090305;

// Looks up the UI text by id and fills its placeholders through FormatText; for example,
// Format(410, {code}) puts the numeric result code into text 410.
QString Format(uint32_t text_id, std::initializer_list<FormatArg> args) {
  return QString::fromStdString(FormatText(UiText(text_id).toStdString(), args));
}

// The prompts of the plain results: code → text.
uint32_t PromptFor(uint32_t code) {
  switch (code) {
    case 2:
      return 1237;
    case 501:
      return 208;
    case 602:
      return 214;
    case 4000:
      return 1238;
    case 12002:
      return 1352;
    case 12007:
      return 1364;
    case 12037:
      return 1120;
    case 12038:
      return 1634;
    case 24551:
      return 1627;
    case 24562:
      return 1235;
    case 24563:
      return 1273;
    case 24569:
      return 1287;
    case 24570:
      return 1288;
    case 24573:
      return 1307;
    case 24574:
      return 1309;
    // 0 means no plain prompt, so OnOtherResult goes on to ExternalPromptFor and then its own
    // switch; no text id returned here is 0.
    default:
      return 0;
  }
}

// The browser-sign-in failures name the method: code → text formatted with it.
uint32_t ExternalPromptFor(uint32_t code) {
  switch (code) {
    case 24564:
      return 1275;
    case 24565:
      return 1277;
    case 24566:
      return 1271;
    case 24567:
      return 1279;
    case 24568:
      return 1281;
    default:
      return 0;
  }
}

// True on either one-time-code page; it decides whether digit boxes are cleared and whether
// return_page_ is recorded or gone back to.
bool IsCode(LoginPage page) {
  return page == LoginPage::OtpCodeRecoverablePage || page == LoginPage::OtpCodePage;
}

}  // namespace

// Dispatches a message posted by the sign-in worker. wparam carries the result code, lparam the
// orchestrator's own code or the address of an upgrade offer, and text the server's message or the
// phone number. Only the upgrade offer can return non-zero to the worker; every other case returns
// 0.
int64_t CLoginDlg::OnWorkerMessage(uint32_t message, uint64_t wparam, int64_t lparam,
                                   const std::string& text) {
  const QString qtext = QString::fromStdString(text);
  switch (message) {
    case kWmSignInResult:
      OnSignInResult(static_cast<uint32_t>(wparam), qtext, lparam);
      break;
    case kWmValidateFailed:
      OnDiscoveryFailure(static_cast<uint32_t>(wparam), qtext);
      break;
    case kWmUpgradeOffer:
      // Sent by the worker: non-zero takes the sign-in over for the offer.
      return lparam ? OnUpgradeOffer(lparam) : 0;
    case kWmPhoneVerification:
      // Sent by the worker, which waits: the dialog opens from a timer once it goes on.
      phone_number_ = text;
      UiTimers::Current().Set(this, kTimerPhone, 100, [this] { OnPhoneTimer(); });
      break;
    case kWmOtpRequired:
      OnOtpRequired();
      break;
    case kWmShowPageAgain:
      ShowPage();
      break;
    default:
      WriteLogF(kLogDebug, "Login window: message %u not handled", {message});
      break;
  }
  return 0;
}

void CLoginDlg::OnSignInResult(uint32_t code, const QString& text, int64_t orchestrator_code) {
  // The notice path returns before the watchdog is stopped or the page is touched, because another
  // result follows. If StartNoticeRequest fails, the method calls itself with 4000, which
  // PromptFor turns into a plain prompt.
  if (code == kCodeUpgradeNotice) {
    // The orchestrator is being upgraded: its notice comes back as 24549 (4000 without one).
    WriteLog("Upgrade notice requested by the orchestrator", kLogInfo);
    if (!StartNoticeRequest(ctx_->authUrl, ctx_->customerId, GetDeviceSerial(), sink_,
                            kWmSignInResult, kCodeRunningNotice))
      OnSignInResult(4000, QString());
    return;
  }
  // Any other result ends the attempt: the watchdog stops and the forgot-password link is usable
  // again.
  UiTimers::Current().Kill(this, kTimerWatchdog);
  SetUserInitiated(false);
  forgot_link_->setEnabled(true);
  if (code == 0) {
    OnSignInSuccess();
  } else if (code == kCodeConnectionReset) {
    SetBusy(false);
    SetLoadingDisplay(false);
    OfferAutomaticFix(UiText(1434), code, false);
  } else {
    OnOtherResult(code, text, orchestrator_code);
  }
  // Digit boxes are emptied after a failed code page and always on the password-change page; for
  // example, code 0 on OtpCodePage keeps them, while 24562 there clears them.
  const LoginPage page = CurrentLoginPage();
  if ((IsCode(page) && code != 0) || page == LoginPage::ChangePasswordPage) ClearDigitBoxes();
}

void CLoginDlg::OnSignInSuccess() {
  const std::string processes = GetSettingString("ProcessList");
  const std::string systems = GetSettingString("OsList");
  // A successful sign-in ends an earlier fix offer. Mostly there is none: reading costs nothing,
  // a write is a disk flush on the way to OK.
  constexpr uint32_t kNoFixOffered = static_cast<uint32_t>(-1);
  if (GetSettingInt("ErrorHasFix", kNoFixOffered) != kNoFixOffered)
    SetSettingInt("ErrorHasFix", kNoFixOffered);
  // When ProcessList is set and its expression is not satisfied, success stops here with the
  // window open. The prompt names evaluation.missing when it is non-empty, and shows text 1283
  // otherwise.
  if (!processes.empty()) {
    const ProcessEvaluation evaluation = EvaluateProcessExpression(processes);
    if (!evaluation.satisfied) {
      ShowPrompt(evaluation.missing.empty() ? UiText(1283) : Format(1239, {evaluation.missing}),
                 CDlgTopPrompt::kError);
      SetBusy(false);
      SetLoadingDisplay(false);
      return;
    }
  }
  std::string short_name, edition;
  // On an OsList mismatch the prompt gives the system's display name and edition, plus the build's
  // pointer width in bits: 64 when sizeof(void*) is 8.
  if (!systems.empty() && !MatchOsList(systems, short_name, edition)) {
    ShowPrompt(Format(1268, {GetOsDisplayName(short_name) + " " + edition,
                             static_cast<int>(sizeof(void*) * 8)}),
               CDlgTopPrompt::kError);
    SetBusy(false);
    SetLoadingDisplay(false);
    return;
  }
  // A required reset goes to the change page. return_page_ is only overwritten from a non-code
  // page, so Back still leads to the page that asked for the code.
  if (ResetRequired()) {
    SetBusy(false);
    SetLoadingDisplay(false);
    if (!IsCode(CurrentLoginPage())) return_page_ = CurrentLoginPage();
    change_page_->Reset();
    SetPage(LoginPage::ChangePasswordPage);
    return;
  }
  // Only this full success stores the account with the three checkbox states, clears the
  // rediscovery flag, closes any top prompt and accepts the dialog.
  StoreSignedInAccount(*ctx_, auto_login_->isChecked(), outer_auto_login_->isChecked(),
                       remember_->isChecked());
  SetRediscoveryFlag(false);
  WriteLog("Signed in", kLogInfo);
  CDlgTopPrompt::CloseCurrent(this);
  accept();
}

// Turns a non-zero result into a prompt. PromptFor's fixed text comes first, then
// ExternalPromptFor's text with the method name, then the switch, whose cases either set the text
// or act themselves and clear it. Any text left over is logged and shown, as an error unless 24571
// lowers kind and level.
void CLoginDlg::OnOtherResult(uint32_t code, QString text, int64_t orchestrator_code) {
  // While the browser is open the page stays busy; timer 1004 makes it usable after 5 s.
  if (code != 24571) SetBusy(false);
  SetLoadingDisplay(false);
  int kind = CDlgTopPrompt::kError;
  int level = kLogError;
  if (const uint32_t prompt = PromptFor(code)) {
    text = UiText(prompt);
  } else if (const uint32_t external = ExternalPromptFor(code)) {
    text = Format(external, {ExternalMethodName().toStdString()});
  } else {
    switch (code) {
      case kCodeChoosePage:
        ShowPage();
        text.clear();
        break;
      case 12029:
        OfferAutomaticFix(UiText(223), code, false);
        text.clear();
        break;
      case 12157:
      case kSecureChannelFailure:
        OfferAutomaticFix(UiText(1578), code, false);
        text.clear();
        break;
      case kResultVersionTooLow:
        OnVersionTooLow(text);
        text.clear();
        break;
      case 24548:
      case 24552:
        ClearPassword();
        SetPage(LoginPage::CustomerIdPage);
        // 24548 and 24552 both go back to the customer-id page with the password cleared; they
        // differ only in the text.
        text = UiText(code == 24548 ? 1588 : 1630);
        break;
      case kCodeRunningNotice:
      case 24550: {
        // 24549 follows a failed sign-in and must be read; 24550 is the notice of an upcoming
        // service window found before signing in.
        const OrchNotice notice = CurrentNotice();
        // With no current notice, or one that has ended, only 24549 shows a fallback text; 24550
        // then shows nothing.
        if (notice.id.empty() || notice.Ended()) {
          text = code == kCodeRunningNotice ? UiText(1631) : QString();
          break;
        }
        NoticePresenter::Open(this, nullptr, notice, code == kCodeRunningNotice);
        text.clear();
        break;
      }
      case 24553:
        SetPage(LoginPage::OrganizationPage);
        text.clear();
        break;
      case 24561:
        // Text 24561 wraps the server's own message.
        text = Format(24561, {text.toStdString()});
        break;
      case 24571:
        text = UiText(1289);
        kind = CDlgTopPrompt::kWarning;
        level = kLogInfo;
        // The callback kills its own timer, so SetBusy(false) runs once.
        UiTimers::Current().Set(this, kTimerUnbusy, 5000, [this] {
          UiTimers::Current().Kill(this, kTimerUnbusy);
          SetBusy(false);
        });
        break;
      case 24575:
        // 24575 keeps the page busy with the loading display and brings the window to the front,
        // without any prompt.
        SetBusy(true);
        SetLoadingDisplay(true);
        showNormal();
        raise();
        activateWindow();
        text.clear();
        break;
      default: {
        // An unknown code without server text gets text 410 with the number; for example, 9999
        // fills the placeholder with 9999.
        if (text.isEmpty()) text = Format(410, {code});
        bool keep_session = false;
        // Decided on the numbers (the status and the answer's own code), never by finding digits
        // somewhere in a text that the orchestrator or a translation wrote.
        if (code == 401 || orchestrator_code == 401) {
          // Marker words choose the 401 reaction. ChangePass and any other text give fixed texts
          // and clear the password. BindDevice keeps the session and opens the device binding
          // window instead of a prompt.
          if (text.contains(QLatin1String("ChangePass"))) {
            text = UiText(1250);
          } else if (text.contains(QLatin1String("BindDevice"))) {
            keep_session = true;
            text.clear();
            ShowDeviceBinding(QString::fromStdString(CurrentOtpValues().accountName));
          } else {
            text = UiText(221);
          }
          if (!keep_session) ClearPassword();
        }
        // These three orchestrator codes clear the password and the digits whatever the HTTP-like
        // status was.
        if (orchestrator_code == 1108 || orchestrator_code == 1112 || orchestrator_code == 1025) {
          ClearPassword();
          ClearDigitBoxes();
          // Only the code pages have a page to go back to; a refused password stays on its page.
          if (IsCode(CurrentLoginPage())) SetPage(return_page_);
        }
        break;
      }
    }
  }
  if (!text.isEmpty()) {
    WriteLog(text.toStdString(), level);
    ShowPrompt(text, kind);
  }
}

// Handles failures reported before signing in. A text from the worker is shown as it is, and only
// an empty one is replaced by the code's text. The fix offers and the consent timer leave the text
// empty, so no second prompt follows.
void CLoginDlg::OnDiscoveryFailure(uint32_t code, const QString& given) {
  SetBusy(false);
  UiTimers::Current().Kill(this, kTimerWatchdog);
  forgot_link_->setEnabled(true);
  QString text = given;
  if (text.isEmpty()) {
    switch (code) {
      case 501:
        text = UiText(1086);
        break;
      case kCodePrivacyChanged:
        // The consent dialog opens from the event loop after this handler has returned, not inside
        // the worker's message.
        UiTimers::Current().Set(this, kTimerConsent, 50, [this] { OnConsentTimer(); });
        break;
      case 12002:
        text = UiText(1083);
        break;
      case 12007:
        text = UiText(1084);
        break;
      case 12029:
        OfferAutomaticFix(UiText(1085), code, true);
        break;
      case kCodeConnectionReset:
        OfferAutomaticFix(UiText(1582), code, true);
        break;
      case 12037:
        text = UiText(1120);
        break;
      case 12038:
        text = UiText(1634);
        break;
      case 12157:
      case kSecureChannelFailure:
        OfferAutomaticFix(UiText(1584), code, true);
        break;
      case 24547:
        // The same text that OnConsentTimer shows for a failed settings write, here with error 0.
        text = Format(1479, {0});
        break;
      default:
        text = Format(1315, {code});
        break;
    }
  }
  if (!text.isEmpty()) {
    WriteLog(text.toStdString(), kLogError);
    ShowPrompt(text, CDlgTopPrompt::kError);
  }
}

void CLoginDlg::OnOtpRequired() {
  SetBusy(false);
  SetLoadingDisplay(false);
  forgot_link_->setEnabled(true);
  const OtpValues otp = CurrentOtpValues();
  // Without a middle token the page is only made usable again, and the watchdog keeps running.
  if (otp.otpMiddleToken.empty()) return;
  UiTimers::Current().Kill(this, kTimerWatchdog);
  SetUserInitiated(false);
  // Back from the code or binding page leads to the page that asked for the code (a recovery
  // starts from the code page and keeps that).
  const LoginPage current = CurrentLoginPage();
  if (current != LoginPage::OtpCodeRecoverablePage && current != LoginPage::OtpCodePage &&
      current != LoginPage::OtpBindPage)
    return_page_ = current;
  const std::optional<LoginPage> next = PageForOtpRequired(otp);
  // No page from PageForOtpRequired leaves the current page as it is.
  if (!next) return;
  // The binding page gets the account, the key and the URI that OtpAuthUri builds from them with
  // the customer-id text.
  if (*next == LoginPage::OtpBindPage)
    bind_page_->ShowBinding(QString::fromStdString(otp.accountName),
                            QString::fromStdString(otp.otpKey),
                            OtpAuthUri(otp.accountName, otp.otpKey, ctx_->customerIdText));
  ClearDigitBoxes();
  SetPage(*next);
}

// Timer 1001: the SMS verification over the dimmed window.
void CLoginDlg::OnPhoneTimer() {
  UiTimers::Current().Kill(this, kTimerPhone);
  // The worker has finished its part; the user takes the time the code needs.
  UiTimers::Current().Kill(this, kTimerWatchdog);
  // The overlay dims the login window while the modal SMS dialog runs, and it is hidden again
  // whatever the answer.
  CLayerDlg overlay(this);
  overlay.show();
  CDlgPhoneAuth dialog(phone_number_, *ctx_, this);
  const int answer = dialog.exec();
  overlay.hide();
  // OK without device binding posts result 0 to this window, so OnSignInResult takes the success
  // path. Otherwise the page becomes usable, the password is cleared if the dialog forgot the
  // session, and OK with binding shows the binding window.
  if (answer == CDlgPhoneAuth::kResultOk && !dialog.DeviceBinding()) {
    sink_->Post(kWmSignInResult, 0, 0);
    return;
  }
  SetBusy(false);
  if (dialog.SessionForgotten()) ClearPassword();
  if (answer == CDlgPhoneAuth::kResultOk)
    ShowDeviceBinding(QString::fromStdString(CurrentOtpValues().accountName));
}

void CLoginDlg::ShowDeviceBinding(const QString& account_name) {
  CLayerDlg overlay(this);
  overlay.show();
  // Modal window over the dimmed login window, showing the account and this device's UUID.
  CDlgDeviceBindShow dialog(account_name, QString::fromStdString(GetDeviceUuid()), this);
  dialog.exec();
  overlay.hide();
}

void CLoginDlg::OnVersionTooLow(const QString& text) {
  // The orchestrator's text after its first separator is the message for the user.
  const int separator = text.indexOf(QRegularExpression(QStringLiteral("[ :|]")));
  const QString message = separator >= 0 ? text.mid(separator + 1).trimmed() : text;
  CLayerDlg overlay(this);
  overlay.show();
  CDlgVersionLow dialog(message.isEmpty() ? UiText(1474) : message, this);
  dialog.exec();
  overlay.hide();
  // Without a stored offer only a prompt remains. With one, OnUpgradeOffer copies the forced copy
  // first thing, so the local only has to live for that call.
  if (!upgrade_info_) {
    ShowTextPrompt(1474);
    return;
  }
  // This version may not sign in any more: the offer comes back as a forced one.
  upgrade_info_->force = true;
  const UpgradeInfo info = *upgrade_info_;
  OnUpgradeOffer(reinterpret_cast<int64_t>(&info));
}

// A connection that failed at the secure channel: when the client's TLS setup has TLS 1.2 off,
// say so and offer to turn it back on (once per code, "ErrorHasFix").
void CLoginDlg::OfferAutomaticFix(const QString& message, uint32_t code, bool discovery_wording) {
  // The decision says whether TLS 1.2 is off and whether a fix may be offered for this code; the
  // user's answer goes back through RecordTlsFixAnswer.
  const TlsCheckDecision decision = CheckTlsAfterFailure(code);
  if (!decision.tls12_off) {
    WriteLog(message.toStdString(), kLogError);
    ShowPrompt(message, CDlgTopPrompt::kError);
    return;
  }
  // Two wordings for the same state: 1586 when called from OnDiscoveryFailure, 1435 from sign-in
  // results.
  const QString off = UiText(discovery_wording ? 1586 : 1435);
  WriteLog(off.toStdString(), kLogError);
  ShowPrompt(off, CDlgTopPrompt::kError);
  if (!decision.offer_fix) return;
  CLayerDlg overlay(this);
  overlay.show();
  CDlgFixAuto prompt(kFixCodeTls, this);
  const bool accepted = prompt.exec() == CMessageDlgBase::kResultOk;
  overlay.hide();
  RecordTlsFixAnswer(code, accepted);
  if (!accepted) return;
  // Accepted but unchanged shows failure text 1126 carrying the code.
  if (prompt.Changed()) {
    const QString done = Format(1377, {"ZORVIK"});
    WriteLog(done.toStdString(), kLogInfo);
    ShowPrompt(done, CDlgTopPrompt::kInformation);
  } else {
    const QString failed = Format(1126, {code});
    WriteLog(failed.toStdString(), kLogError);
    ShowPrompt(failed, CDlgTopPrompt::kError);
  }
}

// Does nothing when the state is unchanged. On the organisation page with two or more DingTalk
// configs only that page's loading state changes. Turning off while that page still loads only
// ends it there. Otherwise, on switches to the external sign-in page, hides its controls and
// starts the spinner; off restores them and redraws that page if it is still shown.
void CLoginDlg::SetLoadingDisplay(bool on) {
  if (loading_ == on) return;
  loading_ = on;
  // With several DingTalk organisations the organisation page shows its own loading state.
  if (ctx_->signInMethod == 0 && CurrentAuthConfig().dingTalkConfigs.size() >= 2 &&
      CurrentLoginPage() == LoginPage::OrganizationPage) {
    team_page_->SetLoading(on);
    team_back_->setEnabled(!on);
    return;
  }
  if (!on && team_page_->Loading()) {
    team_page_->SetLoading(false);
    team_back_->setEnabled(true);
    return;
  }
  if (on) {
    SetLoginPage(LoginPage::ExternalSignInPage);
    ShowPage();
    sso_button_->hide();
    dingtalk_button_->hide();
    external_note_->hide();
    outer_auto_login_->hide();
    outer_auto_login_text_->hide();
    customer_row_->setEnabled(false);
    toggle_link_->setEnabled(false);
    loading_spinner_->show();
    loading_text_->show();
    loading_spinner_->Start();
    WriteLog("Loading display on: finishing the browser sign-in", kLogDebug);
  } else {
    customer_row_->setEnabled(true);
    toggle_link_->setEnabled(true);
    loading_spinner_->Stop();
    loading_spinner_->hide();
    loading_text_->hide();
    if (CurrentLoginPage() == LoginPage::ExternalSignInPage) ShowPage();
  }
}

QString CLoginDlg::ExternalMethodName() const {
  // Method 0 is the DingTalk sign-in and any other method is named SSO; each name is in Chinese
  // when the UI is.
  if (ctx_->signInMethod == 0)
    return ChineseUi() ? QStringLiteral("钉钉认证") : QStringLiteral("DingTalk");
  return ChineseUi() ? QStringLiteral("单点登录") : QStringLiteral("SSO");
}

// Timer 1000: the privacy policy over the dimmed window.
void CLoginDlg::OnConsentTimer() {
  // Refusal closes any top prompt and rejects the login dialog. Acceptance writes
  // AgreePrivacyPolicy, then PrivacyVersion only if the first write succeeded, storing "newest"
  // for an empty version. A failure in either write shows text 1479 with its error code. On
  // success, a page that already has data presses its primary action to go on.
  UiTimers::Current().Kill(this, kTimerConsent);
  CLayerDlg overlay(this);
  overlay.show();
  const std::string version = CurrentPrivacyVersion();
  CPrivacyPolicyDlg dialog(QString::fromStdString(FormatPrivacyDate(version)), this);
  const int answer = dialog.exec();
  overlay.hide();
  if (answer != QDialog::Accepted) {
    WriteLog("Privacy policy refused", kLogInfo);
    CDlgTopPrompt::CloseCurrent(this);
    reject();
    return;
  }
  SetPrivacyAgreedNow(true);
  uint32_t error = 0;
  bool saved = SetSettingInt("AgreePrivacyPolicy", 1, &error);
  if (!saved)
    WriteLogF(kLogError, "Failed to save %s to registry, error code:%u",
              {"AgreePrivacyPolicy", error});
  if (saved) {
    saved = SetSettingString("PrivacyVersion", version.empty() ? "newest" : version, &error);
    if (!saved)
      WriteLogF(kLogError, "Failed to save %s to registry, error code:%u",
                {"PrivacyVersion", error});
  }
  if (!saved) {
    ShowPrompt(Format(1479, {error}), CDlgTopPrompt::kError);
  } else if (PageHasData()) {
    PressPrimary();
  }
  // Focus goes back to the customer-id field after the modal dialog, whatever the answer.
  if (CurrentLoginPage() == LoginPage::CustomerIdPage)
    customer_edit_->setFocus(Qt::OtherFocusReason);
}

}  // namespace veltrano::ui
