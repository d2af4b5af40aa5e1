/*
 * Runs a fixed 600 by 375 sign-in window whose pages are sets of controls that ShowPage shows and
 * hides, plus child widgets for OTP binding, forgotten password, password change and the
 * organisation list. The current page is kept by CurrentLoginPage and changed through SetPage.
 * Each action reads the edits into the shared EngineContext, enters the busy state and takes the
 * sign-in guard through BusyWithGuard. StartSignIn then runs ValidateCredentials on a detached
 * thread, and results return as messages through the QtMessageSink to OnWorkerMessage. Start-up is
 * split: the constructor fills the controls from settings and picks the first page, and Start runs
 * on the first show.
 */
#include "ui/login/CLoginDlg.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <system_error>
#include <thread>

#include "auth/AuthConfig.h"
#include "auth/BrowserRedirect.h"
#include "auth/CredentialValidation.h"
#include "auth/Discovery.h"
#include "auth/LoginResult.h"
#include "auth/LoginState.h"
#include "auth/OtpSecondFactor.h"
#include "auth/SignInRequests.h"
#include "auth/SignOut.h"
#include "build_config.h"
#include "engine/EndSession.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/HostRoutes.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/controls/PlainText.h"
#include "ui/login/CDlgOtpRecover.h"
#include "ui/login/CDlgSubChangePass.h"
#include "ui/login/CDlgSubForgetPassword.h"
#include "ui/login/CDlgSubOtpBind.h"
#include "ui/login/CDlgSubTeam.h"
#include "ui/login/LoginPageParts.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/CustomerLogo.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"
#include "upgrade/InstallerDownload.h"

namespace veltrano::ui {

namespace {

// Height of the skin's header band (the style-1 picture).
constexpr int kLogoHeaderHeight = 101;

constexpr int kWidth = 600;
constexpr int kHeight = 375;
// All single-column controls share x = 150 and width 300, which centres them in the 600-pixel
// window.
constexpr int kColumnX = 150;
constexpr int kColumnWidth = 300;
const QColor kBusyColor{212, 223, 235};
const QColor kPressedExternal{231, 243, 255};
const QColor kGreyText{127, 143, 164};

QLabel* MakeLabel(QWidget* parent, int id, const QFont& font, const QColor& color,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* label = new QLabel(parent);
  // The decimal ID as object name lets controls be found with findChild, as ShowPage does for the
  // child pages.
  label->setObjectName(QString::number(id));
  ShowAsPlainText(label);
  label->setFont(font);
  label->setAlignment(alignment);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// The customer ID as the window shows it in its row: at most 12 characters.
QString Shortened(const std::string& text) {
  return QString::fromStdString(TruncateForDisplay(text, 12));
}

// The row is as wide as its icon and text, centred under the header.
void SetCustomerRow(CImageButton* row, const QString& text) {
  row->setText(text);
  // 30 pixels cover the icon and its text offset, and 12 the right margin. A text 100 pixels wide
  // gives a 142-pixel row at x = (600 - 142) / 2 = 229.
  const int width = 30 + QFontMetrics(row->font()).horizontalAdvance(text) + 12;
  row->setGeometry((kWidth - width) / 2, 112, width, 24);
}

bool IsPasswordPage(LoginPage page) {
  return page == LoginPage::PasswordPage || page == LoginPage::PasswordAndExternalPage;
}

bool IsCodePage(LoginPage page) {
  return page == LoginPage::OtpCodeRecoverablePage || page == LoginPage::OtpCodePage;
}

}  // namespace

CLoginDlg::CLoginDlg(QString command_line, QWidget* parent)
    : CSkinDialog(kTemplateId, kSkinHeader, kCaptionCloseSecond, parent),
      command_line_(std::move(command_line)),
      ctx_(std::make_shared<EngineContext>()),
      download_(std::make_unique<InstallerDownload>()) {
  setWindowTitle(QStringLiteral("Zorvik"));
  setFixedSize(kWidth, kHeight);
  // Results reach the window through its sink; a worker still running when the window is gone
  // finds nobody to tell.
  QPointer<CLoginDlg> self(this);
  // The sink's callback holds a QPointer, so a message that arrives after the window is destroyed
  // returns 0 instead of reaching a dead object. The deleter uses deleteLater, so whichever thread
  // drops the last share, the sink is deleted through its event loop.
  sink_ = std::shared_ptr<QtMessageSink>(
      new QtMessageSink([self](const Message& m) -> int64_t {
        return self ? self->OnWorkerMessage(m.id, m.wparam, m.lparam, m.text) : 0;
      }),
      [](QtMessageSink* sink) { sink->deleteLater(); });
  // The context holds only a raw pointer to the sink; the destructor clears it again.
  ctx_->notifyWindow = sink_.get();
  InitSkin();
  BuildControls();
  // The tenant's own mark on the header band, as downloaded at the last sign-in.
  CustomerLogo::ShowOnHeader(this, kLogoHeaderHeight, GetSettingString("CustomerId"));

  // Opening, steps before the window shows: switches, remembered account, first page.
  ctx_->displayScale = xScale();
  // The switches are kept in switches_, which Start uses again for the automatic sign-in decision.
  switches_ = ReadAndMigrateLoginSwitches();
  FillContextFromSettings(*ctx_, switches_);
  customer_edit_->setText(QString::fromStdString(ctx_->customerIdText));
  SetCustomerRow(customer_row_, Shortened(ctx_->customerIdText));
  user_edit_->setText(QString::fromStdString(ctx_->userName));
  password_edit_->setText(QString::fromStdString(ctx_->password));
  // Each check box takes its state from its own switch, and only kSwitchOn counts as checked.
  auto_login_->setChecked(switches_.inner_auto_login == kSwitchOn);
  remember_->setChecked(switches_.inner_remember_pass == kSwitchOn);
  outer_auto_login_->setChecked(switches_.outer_auto_login == kSwitchOn);
  SetShowForgetPass(switches_.show_forget_pass);
  // Filling the edits from settings is not a user edit, so the edited flag is reset afterwards.
  SetCredentialsEdited(false);
  // The recovery code of an earlier binding that the main window has not shown yet.
  SetOtpRecoverCode(GetSettingString("OtpRecover"));
  // The first page depends on the switches and on the context filled just above, so these calls
  // must stay in this order.
  const LoginPage first_page = ChooseFirstPage(switches_, *ctx_);
  // Until this run asks the tenant, its pages offer the methods the last query found.
  SeedAuthConfigFromSettings(first_page == LoginPage::PasswordAndExternalPage);
  SetPage(first_page);
}

CLoginDlg::~CLoginDlg() {
  // With notifyWindow cleared, a worker that still holds the context has no window pointer to post
  // to.
  CancelBrowserRedirectWait();
  ctx_->notifyWindow = nullptr;
}

LoginPage CLoginDlg::Page() const { return CurrentLoginPage(); }

MessageSink* CLoginDlg::Sink() const { return sink_.get(); }

void CLoginDlg::BuildControls() {
  const QFont edit_font = DialogFont(15, 16);
  const QFont button_font = DialogFont(16, 17);
  const QFont small_font = DialogFont(13, 14);

  // Builds one icon edit. A missing icon is logged and the edit is kept without it. Its messages
  // arrive queued, so OnEditMessage runs after the edit has finished handling the change.
  auto edit = [&](int id, uint32_t cue, const int(&icon)[5], const int(&active)[5]) {
    auto* e = new CImageEdit(this, id);
    e->setObjectName(QString::number(id));
    e->setFont(edit_font);
    e->SetCueText(UiText(cue));
    try {
      e->SetIcons(icon, active);
    } catch (const CNrdException& error) {
      LogToolkitError(error, "Login edit icons");
    }
    e->Refresh();
    connect(e, &CImageEdit::messagePosted, this, &CLoginDlg::OnEditMessage, Qt::QueuedConnection);
    return e;
  };
  customer_edit_ = edit(kCustomerEdit, 163, edit_icons::kCustomer, edit_icons::kCustomerActive);
  // Customer IDs longer than 64 characters cannot be typed.
  customer_edit_->setMaxLength(64);
  user_edit_ = edit(kUserEdit, 164, edit_icons::kUser, edit_icons::kUserActive);
  password_edit_ = edit(kPasswordEdit, 165, edit_icons::kLock, edit_icons::kLockActive);
  password_edit_->SetPasswordEdit(true);

  auto primary = [&](int id, uint32_t caption) {
    auto* b = new CImageButton(UiText(caption), this, id);
    b->setObjectName(QString::number(id));
    b->setFont(button_font);
    b->ApplyPrimaryLook();
    return b;
  };
  continue_button_ = primary(kContinueButton, 1295);
  login_button_ = primary(kLoginButton, 225);
  verify_button_ = primary(kVerifyButton, 1340);
  connect(continue_button_, &QAbstractButton::clicked, this, &CLoginDlg::OnContinue);
  connect(login_button_, &QAbstractButton::clicked, this, &CLoginDlg::OnLogin);
  connect(verify_button_, &QAbstractButton::clicked, this, &CLoginDlg::OnVerify);

  // A flat button that shows the customer ID with an icon; clicking it returns to the customer ID
  // page through OnCustomerRow.
  customer_row_ = new CImageButton(this, kCustomerRow);
  customer_row_->setObjectName(QString::number(kCustomerRow));
  customer_row_->setFont(small_font);
  customer_row_->custom_text_color = true;
  customer_row_->text_color = colors::kDarkText;
  customer_row_->hover_color = colors::kLightBackground;
  customer_row_->rounded = true;
  customer_row_->corner_diameter = 12;
  customer_row_->setFocusPolicy(Qt::NoFocus);
  try {
    customer_row_->image_size = QSize(16, 16);
    customer_row_->image_position = QPoint(8, 4);
    customer_row_->AddIconImage(
        CImageResource::LoadScaled(edit_icons::kCustomerActive, devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Customer row icon");
  }
  customer_row_->center_text = false;
  customer_row_->text_offset = QPoint(30, 0);
  connect(customer_row_, &QAbstractButton::clicked, this, &CLoginDlg::OnCustomerRow);

  auto link = [&](int id, const QString& text) {
    auto* l = new CHyperlink(text, this, id);
    l->setObjectName(QString::number(id));
    l->setFont(small_font);
    l->normal_color = l->visited_color = colors::kAccent;
    l->hover_color = QColor(0, 160, 154);
    return l;
  };
  toggle_link_ = link(kToggleLink, UiText(1620));
  forgot_link_ = link(kForgotLink, UiText(1378));
  lost_phone_ = link(kLostPhone, UiText(1342));
  connect(toggle_link_, &QAbstractButton::clicked, this, &CLoginDlg::OnToggle);
  connect(forgot_link_, &QAbstractButton::clicked, this, &CLoginDlg::OnForgotPassword);
  connect(lost_phone_, &QAbstractButton::clicked, this, &CLoginDlg::OnLostPhone);

  auto check = [&](int id, QLabel*& text_label, uint32_t text) {
    auto* c = new CCustomCheckbox(this, id);
    c->setObjectName(QString::number(id));
    // Each check box's label takes the next ID, so the ID after each check-box ID belongs to its
    // label.
    text_label = MakeLabel(this, id + 1, small_font, kGreyText);
    text_label->setText(UiText(text));
    text_label->setBuddy(c);  // the box's name for a screen reader
    return c;
  };
  auto_login_ = check(kAutoLoginCheck, auto_login_text_, 1640);
  remember_ = check(kRememberCheck, remember_text_, 1647);
  outer_auto_login_ = check(kOuterAutoLoginCheck, outer_auto_login_text_, 1640);
  // Automatic sign-in needs the password kept, and forgetting it ends automatic sign-in.
  connect(auto_login_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) remember_->setChecked(true);
  });
  // The pair cannot loop. When one handler sets the other box, the other handler receives a state
  // that asks for no change.
  connect(remember_, &QAbstractButton::toggled, this, [this](bool on) {
    if (!on) auto_login_->setChecked(false);
  });

  back_button_ = new CImageButton(QStringLiteral("‹ ") + UiText(1333), this, kBackButton);
  back_button_->setObjectName(QString::number(kBackButton));
  back_button_->setFont(small_font);
  back_button_->custom_text_color = true;
  back_button_->text_color = colors::kDarkText;
  back_button_->center_text = false;
  connect(back_button_, &QAbstractButton::clicked, this, &CLoginDlg::OnBack);
  code_prompt_ =
      MakeLabel(this, kCodePrompt, DialogFont(15, 16), colors::kDarkText, Qt::AlignCenter);
  code_prompt_->setText(UiText(1341));
  // One digit per box: the validator accepts only 0 to 9, and the length limit of 1 stops a second
  // character.
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]")), this);
  for (int id : kDigitBoxes) {
    auto* box = new CImageEdit(this, id);
    box->setObjectName(QString::number(id));
    box->setAccessibleName(QString::fromStdString(
        FormatText(UiText(5803).toStdString(), {digit_boxes_.size() + 1, std::size(kDigitBoxes)})));
    box->icon_present = false;
    box->setFont(DialogFont(20, 20));
    box->setAlignment(Qt::AlignCenter);
    box->setMaxLength(1);
    box->setValidator(digits);
    box->Refresh();
    connect(box, &CImageEdit::messagePosted, this, &CLoginDlg::OnEditMessage, Qt::QueuedConnection);
    box->installEventFilter(this);  // a pasted code fills the boxes
    digit_boxes_.push_back(box);
  }

  auto external = [&](int id, uint32_t caption) {
    auto* b = new CImageButton(UiText(caption), this, id);
    b->setObjectName(QString::number(id));
    b->setFont(button_font);
    b->ApplySecondaryLook(colors::kDarkText, colors::kDingTalkOutline, 5);
    return b;
  };
  dingtalk_button_ = external(kDingTalkButton, 1623);
  sso_button_ = external(kSsoButton, 1626);
  // Single sign-on keeps the outline look but uses the accent colour as its border.
  sso_button_->border_color = colors::kAccent;
  // Methods 0 and 1 select the DingTalk and single sign-on paths in OnExternal.
  connect(dingtalk_button_, &QAbstractButton::clicked, this, [this] { OnExternal(0); });
  connect(sso_button_, &QAbstractButton::clicked, this, [this] { OnExternal(1); });
  external_note_ = MakeLabel(this, kExternalNote, small_font, kGreyText, Qt::AlignCenter);
  external_note_->setText(UiText(1297));
  external_note_->setWordWrap(true);

  loading_spinner_ = new CRotateStatic(this);
  loading_spinner_->setObjectName(QString::number(kLoadingSpinner));
  try {
    loading_spinner_->SetPictureFile(
        CImageResource::ScaledFileName(QStringLiteral("loadingsso"), devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Loading picture");
  }
  loading_text_ =
      MakeLabel(this, kLoadingText, DialogFont(15, 16), colors::kDarkText, Qt::AlignCenter);
  loading_text_->setText(UiText(1635));

  version_text_ = MakeLabel(this, kVersionText, DialogFont(12, 12), kGreyText);
  version_text_->setText(
      QString::fromStdString(FormatText(UiText(230).toStdString(), {VELTRANO_VERSION})));

  // Geometry: one centred column under the header.
  customer_edit_->setGeometry(kColumnX, 160, kColumnWidth, 40);
  continue_button_->setGeometry(kColumnX, 226, kColumnWidth, 40);
  user_edit_->setGeometry(kColumnX, 146, kColumnWidth, 38);
  password_edit_->setGeometry(kColumnX, 192, kColumnWidth, 38);
  auto_login_->setGeometry(kColumnX, 245, 14, 14);
  auto_login_text_->setGeometry(kColumnX + 20, 240, 120, 24);
  remember_->setGeometry(kColumnX + 150, 245, 14, 14);
  remember_text_->setGeometry(kColumnX + 170, 240, 130, 24);
  login_button_->setGeometry(kColumnX, 274, kColumnWidth, 40);
  forgot_link_->setGeometry(kColumnX + kColumnWidth - 140, 318, 140, 24);
  forgot_link_->alignment = CHyperlink::kAlignRight;
  toggle_link_->setGeometry(kColumnX, 318, 160, 24);
  outer_auto_login_->setGeometry(kColumnX, 151, 14, 14);
  outer_auto_login_text_->setGeometry(kColumnX + 20, 146, 200, 24);
  back_button_->setGeometry(20, 112, 90, 26);
  code_prompt_->setGeometry(60, 146, kWidth - 120, 26);
  for (int i = 0; i < digit_boxes_.size(); ++i)
    digit_boxes_[i]->setGeometry(kColumnX + 8 + i * 50, 184, 42, 46);
  verify_button_->setGeometry(kColumnX, 250, kColumnWidth, 40);
  lost_phone_->setGeometry(kColumnX + 80, 300, 140, 24);
  lost_phone_->alignment = CHyperlink::kAlignCenter;
  loading_spinner_->setGeometry(kWidth / 2 - 12, 200, 24, 24);
  loading_text_->setGeometry(kColumnX, 232, kColumnWidth, 26);
  version_text_->setGeometry(14, kHeight - 26, 200, 20);
  // Placed here with the configuration known now; ShowPage repeats this whenever the external page
  // is shown.
  LayOutExternalButtons();
  BuildSubPages();
}

void CLoginDlg::BuildSubPages() {
  // The binding, forgotten-password and change-password pages all share this rectangle.
  const QRect page_rect(kLoginPageMargin, kLoginPageTop, kWidth - 2 * kLoginPageMargin,
                        kHeight - kLoginPageTop - kLoginPageBottom);
  bind_page_ = new CDlgSubOtpBind(this);
  forget_page_ = new CDlgSubForgetPassword(this);
  change_page_ = new CDlgSubChangePass(this);
  for (QWidget* page : std::initializer_list<QWidget*>{bind_page_, forget_page_, change_page_}) {
    page->setGeometry(page_rect);
    page->hide();
  }
  connect(bind_page_, &CDlgSubOtpBind::nextRequested, this,
          [this] { SetPage(LoginPage::OtpCodePage); });
  // Back from the binding page returns to the page recorded in return_page_ before it was entered.
  connect(bind_page_, &CDlgSubOtpBind::backRequested, this, [this] {
    CDlgTopPrompt::CloseCurrent(this);
    SetPage(return_page_);
  });
  connect(bind_page_, &CDlgSubOtpBind::copied, this,
          [this] { ShowTextPrompt(1347, CDlgTopPrompt::kInformation); });
  connect(forget_page_, &CDlgSubForgetPassword::leaveRequested, this, &CLoginDlg::LeaveSubPage);
  connect(change_page_, &CDlgSubChangePass::leaveRequested, this, &CLoginDlg::LeaveSubPage);

  // The organisation page: its title and back arrow belong to this window, the list sits
  // 151 below the top and 20 above the bottom.
  team_back_ = MakeBackButton(this, kTeamBack);
  team_back_->move(20, 112);
  team_title_ = MakePageLabel(this, kTeamTitle, UiText(1613), PageTitleFont(), colors::kDarkText);
  team_title_->setGeometry(120, 112, kWidth - 240, 26);
  // Ignored during a sign-in; otherwise the list is scrolled back to the top so a later visit
  // starts there.
  connect(team_back_, &QAbstractButton::clicked, this, [this] {
    if (busy_) return;
    CDlgTopPrompt::CloseCurrent(this);
    team_page_->ResetScroll();
    SetPage(LoginPage::ExternalSignInPage);
  });
  team_page_ = new CDlgSubTeam(this);
  // The list is 360 wide starting at x = 120, and 375 - 151 - 20 = 204 high.
  team_page_->setGeometry(kColumnX - 30, 151, kColumnWidth + 60, kHeight - 151 - 20);
  team_page_->hide();
  connect(team_page_, &CDlgSubTeam::organizationChosen, this, &CLoginDlg::OnOrganizationChosen);
  for (QWidget* w : std::initializer_list<QWidget*>{team_back_, team_title_}) w->hide();
}

void CLoginDlg::LayOutExternalButtons() {
  // One below the other under the check box; single sign-on alone takes the first place.
  const AuthConfigState config = CurrentAuthConfig();
  // bottom() is y + height - 1. With the label at 146 and 24 high, the first button starts at 169
  // + 1 + 13 = 183.
  int top = outer_auto_login_text_->geometry().bottom() + 1 + 13;
  const QSize size(kColumnWidth, 40);
  int shown = 0;
  // An unsupported method is skipped without taking a slot, which is why single sign-on alone
  // moves to the first place.
  for (CImageButton* button : {dingtalk_button_, sso_button_}) {
    const bool wanted = button == dingtalk_button_ ? config.supportDingTalk : config.supportSso;
    if (!wanted) continue;
    button->setGeometry(QRect(QPoint(kColumnX, top), size));
    top += size.height() + 10;
    ++shown;
  }
  // With both buttons at 183 and 233, top ends at 283 and the note sits at 288. One button leaves
  // top at 233 and the note at 241, and none puts the note at 191.
  const int note_top = top - 10 + (shown == 2 ? 15 : 18);
  external_note_->setGeometry(kColumnX - 30, note_top, kColumnWidth + 60, 40);
}

void CLoginDlg::SetPage(LoginPage page) {
  // The organisation list is built when the page is entered; later redraws of the page keep
  // its buttons as they are (disabled while a sign-in runs).
  const bool entering_team =
      page == LoginPage::OrganizationPage && CurrentLoginPage() != LoginPage::OrganizationPage;
  SetLoginPage(page);
  if (entering_team) team_page_->Fill(CurrentAuthConfig().dingTalkConfigs);
  ShowPage();
}

void CLoginDlg::ShowPage() {
  const LoginPage page = CurrentLoginPage();
  const AuthConfigState config = CurrentAuthConfig();
  // Everything is hidden first and the page's own set is shown below, so controls of the previous
  // page do not stay visible.
  for (QWidget* w : std::initializer_list<QWidget*>{customer_edit_,
                                                    continue_button_,
                                                    customer_row_,
                                                    user_edit_,
                                                    password_edit_,
                                                    login_button_,
                                                    auto_login_,
                                                    auto_login_text_,
                                                    remember_,
                                                    remember_text_,
                                                    forgot_link_,
                                                    toggle_link_,
                                                    dingtalk_button_,
                                                    sso_button_,
                                                    external_note_,
                                                    outer_auto_login_,
                                                    outer_auto_login_text_,
                                                    back_button_,
                                                    code_prompt_,
                                                    verify_button_,
                                                    lost_phone_})
    w->hide();
  for (CImageEdit* box : digit_boxes_) box->hide();
  bind_page_->setVisible(page == LoginPage::OtpBindPage);
  forget_page_->setVisible(page == LoginPage::ForgotPasswordPage);
  change_page_->setVisible(page == LoginPage::ChangePasswordPage);
  team_page_->setVisible(page == LoginPage::OrganizationPage);
  team_back_->setVisible(page == LoginPage::OrganizationPage);
  team_title_->setVisible(page == LoginPage::OrganizationPage);
  // The version line shows on every page except the three full-size child pages.
  version_text_->setVisible(page != LoginPage::OtpBindPage &&
                            page != LoginPage::ForgotPasswordPage &&
                            page != LoginPage::ChangePasswordPage);
  // While loading_ is set, the spinner and its text keep whatever visibility they have.
  if (!loading_) {
    loading_spinner_->hide();
    loading_text_->hide();
  }
  QWidget* focus = nullptr;
  switch (page) {
    case LoginPage::CustomerIdPage:
      customer_edit_->show();
      continue_button_->show();
      focus = continue_button_;
      break;
    case LoginPage::PasswordPage:
    case LoginPage::PasswordAndExternalPage:
      // An empty identity provider is set each time a password page shows.
      SetSsoIdentityProvider({});
      customer_row_->show();
      user_edit_->show();
      password_edit_->show();
      login_button_->setText(UiText(225));
      login_button_->show();
      auto_login_->show();
      auto_login_text_->show();
      remember_->show();
      remember_text_->show();
      // The link shows unless the ShowForgetPass setting is 0; a missing setting counts as 1.
      forgot_link_->setVisible(GetSettingInt("ShowForgetPass", 1) != 0);
      if (page == LoginPage::PasswordAndExternalPage) {
        toggle_link_->setText(UiText(1620));
        toggle_link_->show();
      }
      // Focus goes to the first edit that is empty or still shows its cue text, and to the sign-in
      // button once both edits are filled.
      focus = user_edit_->text().isEmpty() || user_edit_->CueShown()
                  ? static_cast<QWidget*>(user_edit_)
              : password_edit_->text().isEmpty() || password_edit_->CueShown()
                  ? static_cast<QWidget*>(password_edit_)
                  : login_button_;
      break;
    case LoginPage::ExternalSignInPage:
      customer_row_->show();
      if (!loading_) {
        LayOutExternalButtons();
        dingtalk_button_->setVisible(config.supportDingTalk);
        sso_button_->setVisible(config.supportSso);
        external_note_->show();
        outer_auto_login_->show();
        outer_auto_login_text_->show();
      }
      // The toggle back to the password page shows only when ordinary sign-in is allowed, and on
      // this page it shows even while loading.
      if (config.ordinaryAuthAllowed) {
        toggle_link_->setText(UiText(1621));
        toggle_link_->show();
      }
      // This may name a hidden button, for example while loading; the visibility check at the end
      // then leaves focus where it is.
      focus = config.supportSso ? sso_button_ : dingtalk_button_;
      break;
    case LoginPage::OtpCodeRecoverablePage:
    case LoginPage::OtpCodePage:
      WriteLog("Display the input otp code UI", kLogInfo);
      back_button_->show();
      code_prompt_->show();
      for (CImageEdit* box : digit_boxes_) box->show();
      verify_button_->show();
      lost_phone_->setVisible(page == LoginPage::OtpCodeRecoverablePage);
      focus = digit_boxes_.front();
      // Sets the verify button's state from the boxes, whose contents survive page changes.
      UpdatePrimaryEnabled();
      break;
    case LoginPage::OtpBindPage:
      // The child pages' controls are found by their decimal IDs.
      focus = bind_page_->findChild<QWidget*>(QString::number(CDlgSubOtpBind::kNext));
      break;
    case LoginPage::ForgotPasswordPage:
      focus =
          forget_page_->findChild<QWidget*>(QString::number(CDlgSubForgetPassword::kAccountEdit));
      break;
    case LoginPage::ChangePasswordPage:
      focus = change_page_->findChild<QWidget*>(QString::number(CDlgSubChangePass::kOldPassword));
      break;
    default:
      break;
  }
  if (focus && focus->isVisible()) focus->setFocus(Qt::OtherFocusReason);
}

void CLoginDlg::showEvent(QShowEvent* event) {
  CSkinDialog::showEvent(event);
  // showEvent runs on every show, and started_ lets the start-up steps run only the first time.
  if (!started_) {
    started_ = true;
    Start();
  }
}

// Opening, the steps after the window shows: the guard, automatic sign-in, consent, the reason
// of a forced restart.
void CLoginDlg::Start() {
  // Without the sign-in guard nothing further runs; TakeGuard has already shown its prompt.
  if (!TakeGuard()) return;
  const bool auto_login = DecideAutoLogin(switches_, *ctx_);
  const uint32_t agreed = GetSettingInt("AgreePrivacyPolicy", 0);
  // A setting of 0 means the policy is not yet accepted. The consent step then runs from a 50 ms
  // timer instead of inside showEvent, and sign-in waits for it. Any value other than 0 or 1 stops
  // here without signing in.
  if (agreed == 0) {
    SetBusy(false);
    UiTimers::Current().Set(this, kTimerConsent, 50, [this] { OnConsentTimer(); });
    return;
  }
  if (agreed != 1) return;
  const std::string command_line = command_line_.toStdString();
  // The restart notice comes from the command line. Its text, when present, is shown whether or
  // not the notice blocks sign-in.
  const RestartNotice notice = RestartNoticeFor(command_line);
  if (!notice.text.empty()) ShowPrompt(QString::fromStdString(notice.text), 0);
  if (!notice.blocks_sign_in) {
    // Automatic sign-in performs the current page's primary action. Otherwise, a restart with a
    // known customer and auth URL only sends the sign-out.
    if (auto_login) {
      PressPrimary();
    } else if (!ctx_->customerId.empty() && !ctx_->authUrl.empty() &&
               IsRestartCommandLine(command_line)) {
      // Tell the orchestrator the old session is over, off the GUI thread.
      const int log_type = SignOutLogType(command_line);
      // The detached thread captures only the log type, so it needs nothing from this window.
      std::thread([log_type] { SignOut(log_type); }).detach();
    }
  }
  // The token prompt comes last, after any automatic sign-in has started.
  if (notice.token_text_id) ShowTextPrompt(notice.token_text_id);
}

bool CLoginDlg::TakeGuard() {
  platform::SignInGuard* guard = platform::CurrentPlatform().sign_in_guard;
  // A platform without a guard counts the same as a guard that is already taken.
  if (guard && guard->Take()) return true;
  ShowTextPrompt(1089);
  return false;
}

bool CLoginDlg::BusyWithGuard() {
  // Busy is set before the guard is tried and undone if the guard fails, so every caller gets back
  // a busy_ that matches the outcome.
  SetBusy(true);
  if (TakeGuard()) return true;
  SetBusy(false);
  return false;
}

void CLoginDlg::SetBusy(bool busy) {
  busy_ = busy;
  const LoginPage page = CurrentLoginPage();
  // Only the page's own primary button is marked busy; the external and organisation pages have
  // none here.
  CImageButton* primary = page == LoginPage::CustomerIdPage ? continue_button_
                          : IsCodePage(page)                ? verify_button_
                          : IsPasswordPage(page)            ? login_button_
                                                            : nullptr;
  for (CImageButton* button : {continue_button_, login_button_, verify_button_}) {
    if (busy && button == primary) {
      button->setEnabled(false);
      button->gradient_fill = false;
      button->disabled_color = kBusyColor;
      button->border_color = kBusyColor;
      QString caption = button->text();
      // The endsWith check stops repeated busy calls from adding the dots twice, and unbusying
      // chops exactly these three characters.
      if (!caption.endsWith(QLatin1String("..."))) button->setText(caption + QStringLiteral("..."));
    } else if (!busy) {
      QString caption = button->text();
      if (caption.endsWith(QLatin1String("..."))) button->setText(caption.chopped(3));
      // Leaving busy restores all three buttons, including ones that were never marked.
      button->ApplyPrimaryLook();
      button->setEnabled(true);
    }
    button->update();
  }
  toggle_link_->normal_color = busy ? colors::kDarkText : colors::kAccent;
  toggle_link_->setEnabled(!busy);
  toggle_link_->update();
  // Organisation buttons are disabled only when busy on their own page. Every unbusy re-enables
  // them, which also clears the chosen button's mark.
  if (page == LoginPage::OrganizationPage || !busy) team_page_->SetButtonsEnabled(!busy);
  if (!busy) {
    for (CImageButton* b : {dingtalk_button_, sso_button_}) {
      b->setEnabled(true);
      // White replaces the pressed colour that OnExternal gave the clicked button.
      b->normal_color = Qt::white;
      b->update();
    }
    // This runs last so that buttons whose fields are empty go back to the disabled look that
    // ApplyPrimaryLook above removed.
    UpdatePrimaryEnabled();
  }
}

void CLoginDlg::ShowPrompt(const QString& text, int kind) {
  // An empty text shows nothing, so a text ID without text is silently dropped.
  if (text.isEmpty()) return;
  CDlgTopPrompt::Show(this, text, kind, CDlgTopPrompt::kOwnerLogin);
}

void CLoginDlg::ShowTextPrompt(uint32_t text_id, int kind) { ShowPrompt(UiText(text_id), kind); }

void CLoginDlg::OnForgotPassword() {
  if (busy_) return;
  WriteLog("Click forgot password", kLogInfo);
  CDlgTopPrompt::CloseCurrent(this);
  // The edits are read first so the page receives what is typed now, not what the context held
  // before.
  ReadEdits();
  forget_page_->Enter(*ctx_, Shortened(ctx_->customerIdText));
  // return_page_ is recorded before the switch, so LeaveSubPage returns here.
  return_page_ = CurrentLoginPage();
  SetPage(LoginPage::ForgotPasswordPage);
}

void CLoginDlg::OnLostPhone() {
  if (busy_) return;
  CDlgTopPrompt::CloseCurrent(this);
  CLayerDlg overlay(this);
  overlay.show();
  CDlgOtpRecover dialog(*ctx_, this);
  const int answer = dialog.exec();
  overlay.hide();
  // Any result other than OK leaves the page unchanged.
  if (answer != CDlgOtpRecover::kResultOk) return;
  // Now with a key to bind: the binding page opens with the new secret.
  sink_->Post(kWmOtpRequired, 0, 0);
  ShowTextPrompt(1345, CDlgTopPrompt::kInformation);
}

void CLoginDlg::OnOrganizationChosen(const QString& organization_id) {
  // A choice that arrives while busy or after the page has changed is ignored.
  if (busy_ || CurrentLoginPage() != LoginPage::OrganizationPage) return;
  CDlgTopPrompt::CloseCurrent(this);
  // The organisation is stored before the guard is tried. If the guard fails, SetBusy(false)
  // inside BusyWithGuard re-enables the list.
  ctx_->dingTalkId = organization_id.toStdString();
  if (!BusyWithGuard()) return;
  // Method 0 is the same DingTalk path that OnExternal(0) starts.
  ctx_->signInMethod = 0;
  SetUserInitiated(true);
  ReadEdits();
  StartSignIn();
}

// Back from the forgotten-password or change-password page, or their work is done.
void CLoginDlg::LeaveSubPage(bool forget_password) {
  // When the flag is true, the password field and the saved session are cleared before returning.
  if (forget_password) ClearPassword();
  SetPage(return_page_);
}

// A code pasted into a box fills it and the boxes to its right, one digit each.
void CLoginDlg::PasteDigits(int first_box) {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  QString digits;
  // Only digits are kept, so "12 34-56" becomes "123456".
  for (QChar c : clipboard->text())
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  int box = first_box;
  for (QChar digit : digits) {
    // Digits beyond the last box are dropped: pasting "123456" into box 2 fills boxes 2 to 5 with
    // 1, 2, 3 and 4.
    if (box >= digit_boxes_.size()) break;
    digit_boxes_[box++]->setText(QString(digit));
  }
  // In that example box ends at 6, so focus goes to the last box, index 5. With no digits, focus
  // stays on the box pasted into.
  digit_boxes_[std::min<int>(box, digit_boxes_.size() - 1)]->setFocus(Qt::OtherFocusReason);
  UpdatePrimaryEnabled();
}

bool CLoginDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // qobject_cast gives null for other widgets and indexOf then returns -1, so only key presses
    // in the digit boxes are checked.
    const int box = digit_boxes_.indexOf(qobject_cast<CImageEdit*>(watched));
    if (box >= 0 && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
      PasteDigits(box);
      // Returning true stops the box's own paste from running after the digits are spread.
      return true;
    }
  }
  return CSkinDialog::eventFilter(watched, event);
}

void CLoginDlg::StartSignIn() {
  // The stored auth token and the sink pointer are written into the context afresh for each
  // attempt.
  ctx_->authToken = GetSettingString("AuthToken");
  ctx_->notifyWindow = sink_.get();
  // The watchdog fires only once, because its callback kills the timer first.
  UiTimers::Current().Set(this, kTimerWatchdog, kWatchdogMs, [this] {
    UiTimers::Current().Kill(this, kTimerWatchdog);
    ShowTextPrompt(1255, CDlgTopPrompt::kWarning);  // the page stays busy until a result
  });
  forgot_link_->setEnabled(false);
  // The worker owns a share of the context and of the sink: it may outlive this window.
  auto ctx = ctx_;
  auto sink = sink_;
  try {
    // The copies of ctx_ and sink_ keep both alive for the thread even after the window is
    // destroyed.
    std::thread([ctx, sink] { ValidateCredentials(*ctx); }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "Failed to start the sign-in worker: %s", {error.what()});
    ShowTextPrompt(1256);
    SetBusy(false);
    UiTimers::Current().Kill(this, kTimerWatchdog);
  }
}

void CLoginDlg::ReadEdits() {
  auto read = [](CImageEdit* e) {
    // An edit showing its cue counts as empty; the other edits are trimmed and stripped of control
    // characters.
    return e->CueShown() ? std::string() : RemoveControlChars(e->text().trimmed().toStdString());
  };
  ctx_->customerIdText.clear();
  ctx_->userName.clear();
  ctx_->password.clear();
  ctx_->customerIdText = read(customer_edit_);
  ctx_->userName = read(user_edit_);
  // The password is taken as typed, neither trimmed nor filtered, so leading and trailing spaces
  // stay part of it.
  ctx_->password =
      password_edit_->CueShown() ? std::string() : password_edit_->text().toStdString();
  // The customer row follows whatever the customer edit now holds.
  SetCustomerRow(customer_row_, Shortened(ctx_->customerIdText));
}

void CLoginDlg::PressPrimary() {
  // Performs the current page's main action without a click, which automatic sign-in in Start
  // needs.
  switch (CurrentLoginPage()) {
    case LoginPage::CustomerIdPage:
      OnContinue();
      break;
    case LoginPage::PasswordPage:
    case LoginPage::PasswordAndExternalPage:
      OnLogin();
      break;
    case LoginPage::OrganizationPage:
      // Signs in with the organisation already in the context and, unlike OnOrganizationChosen,
      // reads no edits.
      team_page_->SetButtonsEnabled(false);
      if (!BusyWithGuard()) return;
      SetUserInitiated(true);
      StartSignIn();
      break;
    case LoginPage::ExternalSignInPage:
      // Uses the method already in ctx_->signInMethod and, unlike OnExternal, reads no edits.
      dingtalk_button_->setEnabled(false);
      sso_button_->setEnabled(false);
      if (!BusyWithGuard()) return;
      SetUserInitiated(true);
      StartSignIn();
      break;
    default:
      break;
  }
}

void CLoginDlg::OnContinue() {
  // Also refused while the button is disabled, which covers pressing Enter with an empty field.
  if (busy_ || !continue_button_->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(this);
  if (!BusyWithGuard()) return;
  // While the cue is showing, the context keeps its previous customer ID, which the check below
  // may still find empty.
  if (!customer_edit_->CueShown()) {
    ctx_->customerIdText = RemoveControlChars(customer_edit_->text().toStdString());
    // Every space is removed, not only those at the ends, so " ab c " becomes "abc".
    std::erase(ctx_->customerIdText, ' ');
    SetCustomerRow(customer_row_, Shortened(ctx_->customerIdText));
  }
  if (ctx_->customerIdText.empty()) {
    ShowTextPrompt(1292);
    SetBusy(false);
    return;
  }
  SetUserInitiated(true);
  SetRediscoveryFlag(true);  // a confirmed customer ID is looked up again
  StartSignIn();
}

void CLoginDlg::OnLogin() {
  const LoginPage page = CurrentLoginPage();
  // Enter and a click both land here, so the page, busy and enabled checks apply to both.
  if (!IsPasswordPage(page) || busy_ || !login_button_->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(this);
  if (!BusyWithGuard()) return;
  SetUserInitiated(true);
  ReadEdits();
  // Checks run in order and the first failure decides the prompt: customer ID, then user name and
  // password presence, then the two lengths.
  uint32_t refused = 0;
  if (ctx_->customerIdText.empty())
    refused = 1292;
  else if (ctx_->userName.empty() || ctx_->password.empty())
    refused = 1128;
  else if (Utf8ToUtf16(ctx_->userName).size() > 64)
    refused = 1451;
  else if (Utf8ToUtf16(ctx_->password).size() > 64)
    refused = 573;
  if (refused) {
    ShowTextPrompt(refused);
    SetBusy(false);
    return;
  }
  StartSignIn();
}

void CLoginDlg::OnExternal(int method) {
  const LoginPage page = CurrentLoginPage();
  if (page != LoginPage::ExternalSignInPage || busy_) return;
  CDlgTopPrompt::CloseCurrent(this);
  // The organisation is cleared each time, so a single sign-on attempt does not carry an earlier
  // DingTalk choice.
  ctx_->dingTalkId.clear();
  if (method == 0) {
    const AuthConfigState config = CurrentAuthConfig();
    // With exactly one organisation, its ID is used directly. With several, the list page opens
    // and nothing starts. With none, sign-in goes ahead with an empty ID.
    if (config.dingTalkConfigs.size() == 1) {
      ctx_->dingTalkId = config.dingTalkConfigs.front().organizationId;
    } else if (config.dingTalkConfigs.size() > 1) {
      SetPage(LoginPage::OrganizationPage);
      return;
    }
  }
  CImageButton* pressed = method == 0 ? dingtalk_button_ : sso_button_;
  // The pressed colour stays until SetBusy(false) repaints the buttons white.
  pressed->normal_color = kPressedExternal;
  pressed->update();
  dingtalk_button_->setEnabled(false);
  sso_button_->setEnabled(false);
  if (!BusyWithGuard()) return;
  ctx_->signInMethod = method;
  SetUserInitiated(true);
  ReadEdits();
  if (ctx_->customerIdText.empty()) {
    ShowTextPrompt(1292);
    SetBusy(false);
    return;
  }
  StartSignIn();
}

void CLoginDlg::OnCustomerRow() {
  if (busy_) return;
  CDlgTopPrompt::CloseCurrent(this);
  user_edit_->clear();
  password_edit_->clear();
  // The sign-in button gets its normal look back once the fields it depends on are cleared.
  login_button_->ApplyPrimaryLook();
  // Returning to the customer ID page marks the ID for a fresh lookup, as OnContinue does.
  SetRediscoveryFlag(true);
  SetPage(LoginPage::CustomerIdPage);
}

void CLoginDlg::OnToggle() {
  if (busy_) return;
  CDlgTopPrompt::CloseCurrent(this);
  // Any page other than the external one leads to it, and the external page leads to the combined
  // password page.
  SetPage(CurrentLoginPage() == LoginPage::ExternalSignInPage ? LoginPage::PasswordAndExternalPage
                                                              : LoginPage::ExternalSignInPage);
}

void CLoginDlg::OnVerify() {
  if (!IsCodePage(CurrentLoginPage()) || busy_ || !verify_button_->isEnabled()) return;
  CDlgTopPrompt::CloseCurrent(this);
  std::string code;
  // Boxes showing their cue add nothing, so an incomplete code comes out shorter than six
  // characters and fails the check.
  for (CImageEdit* box : digit_boxes_)
    code += (box->CueShown() ? QString() : box->text().trimmed()).toStdString();
  if (!IsSixDigitCode(code)) {
    ShowTextPrompt(1346);
    return;
  }
  // Busy is set only after the code passes, so a rejected code leaves the page usable.
  SetBusy(true);
  PrepareOtpSignIn(*ctx_, code);
  StartSignIn();
}

void CLoginDlg::OnBack() {
  if (busy_) return;
  CDlgTopPrompt::CloseCurrent(this);
  // The boxes are emptied on every back step, so a return to the code page starts blank.
  ClearDigitBoxes();
  // The code page after a binding goes back to the binding page.
  SetPage(CurrentLoginPage() == LoginPage::OtpCodePage ? LoginPage::OtpBindPage : return_page_);
}

void CLoginDlg::ClearDigitBoxes() {
  for (CImageEdit* box : digit_boxes_) box->clear();
}

void CLoginDlg::ClearPassword() {
  password_edit_->clear();
  // The saved session is cleared along with the password.
  ForgetSavedSession();
}

// Edits report every change: credential-change tracking, the code boxes' focus, and whether
// the page's primary button can be pressed.
void CLoginDlg::OnEditMessage(uint32_t message, quint64 control_id, qint64 lparam) {
  const LoginPage page = CurrentLoginPage();
  if (message == CImageEdit::kMsgTextChanged && !busy_) {
    const std::string customer =
        customer_edit_->CueShown() ? "" : customer_edit_->text().toStdString();
    const std::string user = user_edit_->CueShown() ? "" : user_edit_->text().toStdString();
    // differs compares the typed customer ID and user name, with cue text counting as empty,
    // against the values saved in settings.
    const bool differs =
        customer != GetSettingBinaryString("CustomerIdStr") || user != GetSettingString("Username");
    if (IsPasswordPage(page)) {
      // On a password page, a remembered password is cleared once the account differs, so it does
      // not stay under another account. password_field_cleared_ limits this to one time.
      if (!GetSettingString("Password").empty() && differs && !password_field_cleared_) {
        password_edit_->clear();
        password_field_cleared_ = true;
        SetCredentialsEdited(true);
      }
    } else if (page != LoginPage::ForgotPasswordPage &&
               customer != GetSettingBinaryString("CustomerIdStr")) {
      SetCredentialsEdited(true);
    }
  } else if (message == CImageEdit::kMsgPasswordChanged && !busy_) {
    const QString text = password_edit_->CueShown() ? QString() : password_edit_->text();
    if (text.toStdString() != GetSettingString("Password")) SetCredentialsEdited(true);
    // An emptied password field counts as cleared, so a later account change does not clear it
    // again.
    if (text.isEmpty()) password_field_cleared_ = true;
  } else if (message == CImageEdit::kMsgInput) {
    // at is the box's index, or the array's size when the ID is not a digit box; the at < 6 check
    // skips that case.
    const int at =
        std::find(std::begin(kDigitBoxes), std::end(kDigitBoxes), static_cast<int>(control_id)) -
        std::begin(kDigitBoxes);
    if (at < 6) {
      // Typing in boxes 0 to 4 moves focus to the right. Backspace in an empty box 1 to 5 clears
      // the box before it and moves there, so backspace in box 3 empties box 2.
      if (lparam == CImageEdit::kInputHasText && at < 5) {
        digit_boxes_[at + 1]->setFocus(Qt::OtherFocusReason);
      } else if (lparam == CImageEdit::kInputBackspaceEmpty && at > 0) {
        digit_boxes_[at - 1]->clear();
        digit_boxes_[at - 1]->setFocus(Qt::OtherFocusReason);
      }
    }
    UpdatePrimaryEnabled();
  }
}

void CLoginDlg::UpdatePrimaryEnabled() {
  // While busy, the buttons keep the look that SetBusy gave them.
  if (busy_) return;
  // A field counts as filled only when it has text and its cue is not showing.
  auto filled = [](CImageEdit* e) { return !e->CueShown() && !e->text().isEmpty(); };
  auto apply = [](CImageButton* button, bool usable) {
    if (usable) {
      button->ApplyPrimaryLook();
    } else {
      button->ApplyDisabledPrimaryLook();
    }
    button->setEnabled(usable);
  };
  const LoginPage page = CurrentLoginPage();
  if (IsPasswordPage(page)) apply(login_button_, filled(user_edit_) && filled(password_edit_));
  if (IsCodePage(page))
    apply(verify_button_, std::all_of(digit_boxes_.begin(), digit_boxes_.end(), filled));
  if (page == LoginPage::CustomerIdPage) apply(continue_button_, filled(customer_edit_));
}

bool CLoginDlg::PageHasData() const {
  // The customer counts as given if either context field or the edit holds something.
  const bool customer = !ctx_->customerIdText.empty() || !ctx_->customerId.empty() ||
                        (!customer_edit_->CueShown() && !customer_edit_->text().isEmpty());
  switch (CurrentLoginPage()) {
    case LoginPage::CustomerIdPage:
    case LoginPage::ExternalSignInPage:
    case LoginPage::OrganizationPage:
      return customer;
    case LoginPage::PasswordPage:
    case LoginPage::PasswordAndExternalPage:
      return customer && !user_edit_->CueShown() && !user_edit_->text().isEmpty() &&
             !password_edit_->CueShown() && !password_edit_->text().isEmpty();
    // Pages not listed, such as the code page and the child pages, never report data.
    default:
      return false;
  }
}

void CLoginDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    event->accept();  // the window is never closed by Escape
    return;
  }
  // Keys other than Escape and Enter go to the base class unchanged.
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return CSkinDialog::keyPressEvent(event);
  event->accept();
  const AuthConfigState config = CurrentAuthConfig();
  switch (CurrentLoginPage()) {
    case LoginPage::CustomerIdPage:
      OnContinue();
      break;
    case LoginPage::PasswordPage:
    case LoginPage::PasswordAndExternalPage:
      OnLogin();
      break;
    case LoginPage::ExternalSignInPage:
      // With both methods or neither, Enter does nothing on this page because neither call runs.
      if (config.supportSso && !config.supportDingTalk) OnExternal(1);
      if (config.supportDingTalk && !config.supportSso) OnExternal(0);
      break;
    case LoginPage::OtpCodeRecoverablePage:
    case LoginPage::OtpCodePage:
      OnVerify();
      break;
    case LoginPage::OtpBindPage:
      // Enter on the binding page does what its Next button does: it writes the same log line and
      // opens the plain code page.
      WriteLog("Click Next button on Scan QRcode UI", kLogInfo);
      SetPage(LoginPage::OtpCodePage);
      break;
    default:
      break;
  }
}

void CLoginDlg::reject() {
  CDlgTopPrompt::CloseCurrent(this);
  // A browser sign-in still waiting for its redirect gives up: nobody is left to take it.
  if (BrowserRedirectWaiting()) WriteLog("Browser sign-in cancelled", kLogInfo);
  CancelBrowserRedirectWait();
  // Closed without signing in (or the privacy policy refused): the host routes to the servers
  // that this window's sign-in added go with it.
  if (!HostRoutesToDelete().empty()) DeleteSessionHostRoutes();
  CSkinDialog::reject();
}

void CLoginDlg::done(int result) {
  UiTimers& timers = UiTimers::Current();
  // The timer callbacks capture this, so every timer the window starts is killed before it closes.
  // QDialog routes both accept and reject through done, so this covers both.
  for (int id : {kTimerConsent, kTimerPhone, kTimerInstaller, kTimerWatchdog, kTimerUnbusy})
    timers.Kill(this, id);
  CSkinDialog::done(result);
}

}  // namespace veltrano::ui
