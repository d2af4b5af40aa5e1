/*
 * The main window after sign-in: a left navigation panel (user name, logo, four buttons) and five
 * pages, switched by ShowPage, in the area to its right. The connect, statistics, disconnect and
 * end-of-session workers report through a shared QtMessageSink, whose callback reaches the window
 * only while the window exists. SetStep turns each change of connection step into button text,
 * animation timers, counters and tray state. Hiding goes to the tray. Ending the session runs
 * through EndSessionWith, which the quit paths guard with quitting_. The destructor stops the
 * process check, the hooks and the timers before releasing the workers that still hold the sink.
 */
#include "ui/main/CMainDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <chrono>
#include <ctime>
#include <tuple>

#include "api/EngineApi.h"
#include "auth/PrivacyVersion.h"
#include "diagnostics/DiagnosisWorker.h"
#include "engine/ConnectWorker.h"
#include "engine/DatapathDatabaseRule.h"
#include "engine/DialerTunnel.h"
#include "engine/DisconnectWorker.h"
#include "engine/EndSession.h"
#include "engine/Prerequisites.h"
#include "engine/ProcessCompliance.h"
#include "engine/StatisticsLoops.h"
#include "engine/SystemEvents.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/controls/PlainText.h"
#include "ui/main/CMainTray.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/prompts/CCDlgSwitchAccount.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/CustomerLogo.h"
#include "ui/skin/QtMessageSink.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

// The pages start at the right edge of the navigation panel and take the rest of the window's
// width.
constexpr int kContentLeft = CMainDlg::kPanelWidth;
constexpr int kContentWidth = CMainDlg::kWidth - CMainDlg::kPanelWidth;
// Top of the settings, log, account and about pages, below the title row and the line drawn at y
// 62; the home page starts at 40 instead.
constexpr int kPageTop = 70;
const QColor kReceiveColor(0x00, 0xD3, 0xBE);
const QColor kSendColor(0x84, 0x8B, 0xFF);
const QColor kPageText(0x34, 0x3A, 0x40);

// Font heights of the window: English and Chinese.
QFont MainFont(int en_height, int zh_height, bool bold = false) {
  QFont font = DialogFont(en_height, zh_height);
  font.setBold(bold);
  return font;
}

// Geometry is left to the caller. An id of 0 leaves the object name empty, so only labels with an
// id can be found by name; the colour is set through the style sheet along with the transparent
// background.
QLabel* MakeText(QWidget* parent, int id, const QString& text, const QFont& font,
                 const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* label = new QLabel(parent);
  ShowAsPlainText(label);
  label->setFont(font);
  label->setAlignment(align);
  label->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color.name()));
  label->setText(text);
  if (id) label->setObjectName(QString::number(id));
  return label;
}

// A picture drawn at the window's scale, centred in `rect`.
QLabel* MakePicture(QWidget* parent, int id, const QImage& image, double scale, const QRect& rect) {
  // A null image still yields a placed, empty label, so the layout does not depend on the picture
  // loading.
  auto* label = new QLabel(parent);
  if (id) label->setObjectName(QString::number(id));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: transparent"));
  if (!image.isNull()) label->setPixmap(CImageResource::ForScale(image, scale));
  label->setGeometry(rect);
  return label;
}

// The picture of a five-set family for `scale`; a missing one is logged and leaves a blank.
QImage ScaledPicture(const int (&ids)[5], double scale) {
  // Any CNrdException from loading becomes a log line and a null image, which MakePicture turns
  // into a blank label.
  try {
    return CImageResource::LoadScaled(ids, scale);
  } catch (const CNrdException& error) {
    WriteLog(error.what(), kLogError);
    return QImage();
  }
}

// The default rate clock, in monotonic milliseconds; SetRateClock replaces it.
int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CMainDlg::CMainDlg(QWidget* parent, bool auto_connect)
    : CSkinDialog(kTemplateId, kSkinMain,
                  kCaptionClose | kCaptionMinimize | kCaptionSettings | kCaptionWindowIcon, parent),
      auto_connect_(auto_connect),
      now_ms_(SteadyMillis) {
  setWindowTitle(QStringLiteral("Zorvik"));
  setFixedSize(kWidth, kHeight);
  // The QPointer makes the callback return 0 once the window is gone, even while a worker still
  // holds the sink.
  QPointer<CMainDlg> self(this);
  // The deleter only schedules deletion with deleteLater, so whichever owner drops the last
  // reference, possibly a worker thread, does not destroy the Qt object directly.
  sink_ = std::shared_ptr<QtMessageSink>(new QtMessageSink([self](const Message& m) -> int64_t {
                                           return self ? self->OnWorkerMessage(m) : 0;
                                         }),
                                         [](QtMessageSink* sink) { sink->deleteLater(); });
  // Lines written before the window existed come first, then the log forwards new ones.
  for (const std::string& line : TakePendingLogLines()) sink_->Post(kWmLogLine, 0, 0, line);
  // Forwarding starts only after the backlog is posted, so old lines stay ahead of new ones.
  SetLogWindow(sink_.get());

  layer_ = new CLayerDlg(this);
  InitSkin();
  // The step and mode are set before any page is built, because ShowPage(kPageHome) below reads
  // both through UpdateHomeVisibility.
  SetConnectionStep(ConnectionStep::Disconnected);
  Engine().connection_mode = 0;
  BuildNavigation();
  BuildHomePage();
  settings_page_ = new CSubDlgSetting(this, this);
  settings_page_->setGeometry(kContentLeft, kPageTop, kContentWidth, kHeight - kPageTop - 10);
  BuildLogPage();
  // The account page copies user_name_'s text, so it must be built after BuildNavigation.
  BuildAccountPage();
  BuildAboutPage();
  // ShowPage touches nav_ and all five pages, so it can only run after each of them exists.
  ShowPage(kPageHome);

  tray_ = new CMainTray(this);
  connect(tray_, &CMainTray::openRequested, this, &CMainDlg::BringToFront);
  // quitting_ lets only the first exit request, from any quit path, start the end of the session.
  connect(tray_, &CMainTray::exitRequested, this, [this] {
    if (quitting_) return;
    quitting_ = true;
    EndSessionWith(kEndReasonTrayExit);
  });
  tray_->Update(0, 0);

  // Another account's datapath knowledge goes before anything connects.
  DatapathDatabaseRule();
  // Sleep, resume, unlock and connectivity changes; an unlock restores the datapath through
  // timer 1014 of this window.
  std::weak_ptr<QtMessageSink> weak_sink = sink_;
  // The hook holds only a weak reference, so it does not keep the sink alive after the window
  // drops its own.
  SetDatapathRestoreHook([weak_sink] {
    if (auto sink = weak_sink.lock()) sink->Post(kMsgUnlocked, 0, 0);
  });
  system_events_ = std::make_unique<SystemEventMonitor>(sink_.get());
  system_events_->Start();
  // A process requirement stored by an earlier session is enforced from the start; a "/connect"
  // or heartbeat answer that changes it restarts the check.
  if (!GetSettingString("ProcessList").empty()) StartProcessCheckThread(sink_.get());
  InstallNoticeCheck();
  InstallDialWatchdog();
  // OnStartupTimer kills this timer first, so the startup work runs once.
  UiTimers::Current().Set(this, kTimerStartup, kStartupMs, [this] { OnStartupTimer(); });
}

CMainDlg::~CMainDlg() {
  // The check reports to this window: it ends first.
  StopProcessCheckThread(std::chrono::seconds(5));
  SetLogWindow(nullptr);
  system_events_.reset();
  SetDatapathRestoreHook(nullptr);
  SetNoticeCheckHook(nullptr);
  SetDialWatchdog({});
  UiTimers& timers = UiTimers::Current();
  for (int id : {kTimerAnimation, kTimerReconnectAnimation, kTimerConnectWatchdog,
                 kTimerPasswordChanged, kTimerStartup, kTimerSwitchMode, kTimerCheckResult,
                 kTimerKickedOff, kTimerDirectoryChange, kTimerTrayRetry, kTimerDialWatchdog})
    timers.Kill(this, id);
  // retry_panel_ reads null once the panel is gone, and deleting null does nothing.
  delete retry_panel_.data();
  StopUpgradeActivities();
  // Workers still running keep their share of the sink; it answers nobody from now on.
  if (connect_thread_) connect_thread_->Release();
  if (disconnect_thread_) disconnect_thread_->Release();
}

MessageSink* CMainDlg::Sink() const { return sink_.get(); }

void CMainDlg::SetRateClock(std::function<int64_t()> now_ms) { now_ms_ = std::move(now_ms); }

ConnectionStep CMainDlg::Step() const { return CurrentConnectionStep(); }

void CMainDlg::BuildNavigation() {
  user_name_ = MakeText(this, kUserName, QString(), MainFont(15, 18, true), Qt::white,
                        Qt::AlignHCenter | Qt::AlignVCenter);
  user_name_->setGeometry(10, 100, kPanelWidth - 20, 24);
  // ThirdUser wins over Username when it is not empty; the display text is cut to 18.
  const std::string third = GetSettingString("ThirdUser");
  const std::string name = third.empty() ? GetSettingString("Username") : third;
  user_name_->setText(QString::fromStdString(TruncateForDisplay(name, 18)));

  const double scale = devicePixelRatioF();
  const std::string customer = GetSettingString("CustomerId");
  MakePicture(this, kAvatar, CustomerLogo::Load(CustomerLogo::kPicture, scale, customer), scale,
              QRect(0, 36, kPanelWidth, 56));

  // Button i opens page i and ShowPage highlights nav_[i] when i equals the page, so this order
  // must follow the page numbers; the about page has no button.
  const int ids[4] = {kNavHome, kNavSettings, kNavLog, kNavAccount};
  const uint32_t texts[4] = {5002, 161, 181, 169};
  for (int i = 0; i < 4; ++i) {
    auto* button = new CImageButton(UiText(texts[i]), this, ids[i]);
    button->setObjectName(QString::number(ids[i]));
    button->setFont(MainFont(15, 18));
    button->setGeometry(0, 160 + i * 48, kPanelWidth, 44);
    // An unset normal colour is the unselected look; ShowPage sets the teal one on the current
    // button.
    button->normal_color = colors::kUnset;
    button->hover_color = QColor(0x33, 0xDC, 0xD5);
    button->pressed_color = QColor(0x00, 0xBD, 0xB6);
    button->custom_text_color = true;
    button->text_color = Qt::white;
    const int page = i;
    connect(button, &QAbstractButton::clicked, this, [this, page] { ShowPage(page); });
    nav_[i] = button;
  }
  page_title_ = MakeText(this, kPageTitle, QString(), MainFont(17, 20, true), kPageText);
  page_title_->setGeometry(kContentLeft + 24, 28, 300, 30);
}

void CMainDlg::BuildHomePage() {
  home_page_ = new QWidget(this);
  home_page_->setGeometry(kContentLeft, 40, kContentWidth, kHeight - 40);
  QWidget* p = home_page_;
  // Receive takes the left half and send the right. Each caption is 160 wide at half/2 - 40, so
  // its centre is at half/2 + 40, where the value's right edge ends and the unit begins 6 further
  // right.
  const int half = kContentWidth / 2;
  receive_caption_ = MakeText(p, 0, UiText(5019), MainFont(12, 15), QColor(0x84, 0x8B, 0x9A),
                              Qt::AlignHCenter | Qt::AlignVCenter);
  receive_caption_->setGeometry(half / 2 - 40, 60, 160, 20);
  send_caption_ = MakeText(p, 0, UiText(5020), MainFont(12, 15), QColor(0x84, 0x8B, 0x9A),
                           Qt::AlignHCenter | Qt::AlignVCenter);
  send_caption_->setGeometry(half + half / 2 - 40, 60, 160, 20);
  receive_value_ = MakeText(p, kReceiveValue, QStringLiteral("--"), MainFont(27, 30, true),
                            kReceiveColor, Qt::AlignRight | Qt::AlignBottom);
  receive_value_->setGeometry(0, 84, half / 2 + 40, 40);
  receive_unit_ = MakeText(p, kReceiveUnit, QStringLiteral("Kbps"), MainFont(12, 15), kReceiveColor,
                           Qt::AlignLeft | Qt::AlignBottom);
  receive_unit_->setGeometry(half / 2 + 46, 84, 60, 34);
  send_value_ = MakeText(p, kSendValue, QStringLiteral("--"), MainFont(27, 30, true), kSendColor,
                         Qt::AlignRight | Qt::AlignBottom);
  send_value_->setGeometry(half, 84, half / 2 + 40, 40);
  send_unit_ = MakeText(p, kSendUnit, QStringLiteral("Kbps"), MainFont(12, 15), kSendColor,
                        Qt::AlignLeft | Qt::AlignBottom);
  send_unit_->setGeometry(half + half / 2 + 46, 84, 60, 34);
  // Occupies the same area as the rates and starts hidden; UpdateHomeVisibility shows one or the
  // other.
  traffic_control_ =
      MakeText(p, kTrafficControlText, UiText(5006), MainFont(16, 19), kPageText, Qt::AlignCenter);
  traffic_control_->setGeometry(0, 64, kContentWidth, 60);
  traffic_control_->hide();

  // The pictures: the rates' arrows beside their captions, the divider between the two rates,
  // the picture along the bottom.
  const double scale = devicePixelRatioF();
  const auto picture = [scale](const int(&ids)[5]) { return ScaledPicture(ids, scale); };
  static const int kReceiveIds[5] = {5178, 5179, 5180, 5181, 5182};
  static const int kSendIds[5] = {5183, 5184, 5185, 5186, 5187};
  static const int kDividerIds[5] = {5188, 5189, 5190, 5191, 5192};
  static const int kHomeIds[5] = {5173, 5174, 5175, 5176, 5177};
  static const int kClockIds[5] = {5193, 5194, 5195, 5196, 5197};
  // The arrow is placed 22 left of where the centred caption text begins, leaving a gap of 6
  // beside its 16-wide picture; the width must be measured with the caption's own font.
  const int caption_width = QFontMetrics(receive_caption_->font()).horizontalAdvance(UiText(5019));
  receive_icon_ = MakePicture(p, kReceiveIcon, picture(kReceiveIds), scale,
                              QRect(half / 2 + 40 - caption_width / 2 - 22, 62, 16, 16));
  const int send_caption_width =
      QFontMetrics(send_caption_->font()).horizontalAdvance(UiText(5020));
  send_icon_ = MakePicture(p, kSendIcon, picture(kSendIds), scale,
                           QRect(half + half / 2 + 40 - send_caption_width / 2 - 22, 62, 16, 16));
  // 4 wide at half - 2, so the divider is centred on the boundary between the two rates.
  divider_ = MakePicture(p, kDecoration, picture(kDividerIds), scale, QRect(half - 2, 66, 4, 48));
  MakePicture(p, kHomePicture, picture(kHomeIds), scale,
              QRect((kContentWidth - 320) / 2, kHeight - 40 - 112, 320, 96));
  elapsed_icon_ = MakePicture(p, kElapsedIcon, picture(kClockIds), scale, QRect(0, 276, 16, 16));
  elapsed_icon_->hide();

  connect_button_ = new CImageButton(UiText(176), p, kConnectButton);
  connect_button_->setObjectName(QString::number(kConnectButton));
  connect_button_->setFont(MainFont(17, 20, true));
  connect_button_->setGeometry((kContentWidth - 220) / 2, 200, 220, 52);
  connect(connect_button_, &QAbstractButton::clicked, this, &CMainDlg::OnConnectClicked);
  SetButtonLook(true);

  elapsed_ = new CChronometer(p);
  elapsed_->setObjectName(QString::number(kElapsed));
  elapsed_->background_color = colors::kLightBackground;
  elapsed_->text_color = kPageText;
  elapsed_->setFont(MainFont(16, 19));
  // The display draws from its left edge: "HH:MM:SS" centred, a day count runs on to the right.
  const QFontMetrics metrics(elapsed_->font());
  const int clock_width = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
  // The width allows for "999 Days 00:00:00" plus 4, but x centres only the "00:00:00" width, so
  // the usual display is centred and a day count grows to the right.
  elapsed_->setGeometry((kContentWidth - clock_width) / 2, 270,
                        metrics.horizontalAdvance(QStringLiteral("999 Days 00:00:00")) + 4, 28);
  elapsed_->SetText(QStringLiteral("00:00:00"));
  elapsed_->hide();
  // The rate names depend on the caption, value and unit texts set above.
  NameRates();
  // The clock picture sits 22 left of the chronometer and is centred in its 28 height: (28 - 16) /
  // 2 = 6.
  elapsed_icon_->move(elapsed_->x() - 22, elapsed_->y() + (28 - 16) / 2);
}

void CMainDlg::BuildLogPage() {
  log_page_ = new QWidget(this);
  log_page_->setGeometry(kContentLeft, kPageTop, kContentWidth, kHeight - kPageTop);
  log_list_ = new CSuperListCtrl(log_page_);
  log_list_->setObjectName(QString::number(kLogList));
  // The list leaves 64 at the bottom for the "View all" button placed 54 above the page's bottom
  // edge.
  log_list_->setGeometry(20, 0, kContentWidth - 40, kHeight - kPageTop - 64);
  auto* view_all = new CImageButton(UiText(5005), log_page_, kViewAll);
  view_all->setObjectName(QString::number(kViewAll));
  view_all->setFont(MainFont(13, 16));
  view_all->ApplySecondaryLook();
  view_all->setGeometry(kContentWidth - 140, kHeight - kPageTop - 54, 120, 32);
  connect(view_all, &QAbstractButton::clicked, this, &CMainDlg::OnViewAll);
}

void CMainDlg::BuildAccountPage() {
  account_page_ = new QWidget(this);
  account_page_->setGeometry(kContentLeft, kPageTop, kContentWidth, kHeight - kPageTop);
  QWidget* p = account_page_;
  const QColor label_color(0x84, 0x8B, 0x9A);
  MakeText(p, 0, UiText(347), MainFont(13, 16), label_color)->setGeometry(24, 10, 150, 24);
  MakeText(p, kAccountCustomer,
           CSubDlgSetting::CustomerText(GetSettingString("CustomerIdStr"),
                                        GetSettingString("CustomerId")),
           MainFont(13, 16), kPageText)
      ->setGeometry(180, 10, 320, 24);
  MakeText(p, 0, UiText(348), MainFont(13, 16), label_color)->setGeometry(24, 42, 150, 24);
  // This takes the already truncated navigation name, not the stored setting.
  MakeText(p, kAccountUser, user_name_->text(), MainFont(13, 16), kPageText)
      ->setGeometry(180, 42, 320, 24);
  auto* switch_account = new CImageButton(UiText(5003), p, kSwitchAccount);
  switch_account->setObjectName(QString::number(kSwitchAccount));
  switch_account->setFont(MainFont(14, 17));
  switch_account->ApplySecondaryLook();
  switch_account->setGeometry(24, 100, 180, 40);
  connect(switch_account, &QAbstractButton::clicked, this, &CMainDlg::AskSwitchAccount);
  auto* quit = new CImageButton(UiText(5004), p, kQuit);
  quit->setObjectName(QString::number(kQuit));
  quit->setFont(MainFont(14, 17));
  quit->ApplyPrimaryLook(5);
  quit->setGeometry(224, 100, 180, 40);
  connect(quit, &QAbstractButton::clicked, this, &CMainDlg::AskQuit);
}

void CMainDlg::BuildAboutPage() {
  about_page_ = new QWidget(this);
  about_page_->setGeometry(kContentLeft, kPageTop, kContentWidth, kHeight - kPageTop);
  QWidget* p = about_page_;
  std::string version_number = QCoreApplication::applicationVersion().toStdString();
  // ClientVersion receives the application version by reference before it is formatted into text
  // 230.
  ClientVersion(version_number);
  const QString version =
      QString::fromStdString(FormatText(UiText(230).toStdString(), {version_number}));
  MakeText(p, kVersionText, version, MainFont(15, 18), QColor(0x99, 0x99, 0x99), Qt::AlignCenter)
      ->setGeometry(0, 120, kContentWidth, 26);
  const double scale = devicePixelRatioF();
  MakePicture(p, kProductLogo,
              CustomerLogo::Load(CustomerLogo::kText, scale, GetSettingString("CustomerId")), scale,
              QRect(0, 20, kContentWidth, 50));
  MakeText(p, kCompanyText, QStringLiteral("ZORVIK NETWORKS"), MainFont(17, 20, true),
           QColor(0x3A, 0x40, 0x3B), Qt::AlignCenter)
      ->setGeometry(0, 80, kContentWidth, 30);
  MakeText(p, kRightsText, UiText(5008), MainFont(12, 15), QColor(0x66, 0x66, 0x66),
           Qt::AlignCenter)
      ->setGeometry(0, 330, kContentWidth, 22);
  BuildAboutLinks();
  BuildUpgradeControls();
}

// The maker's privacy policy and user agreement: a picture, then "Privacy Policy and User
// Agreement" as one centred line whose two documents open in the browser.
void CMainDlg::BuildAboutLinks() {
  // The picture and the three texts are laid out as one line centred in the page. Each text is its
  // advance plus 2, and the gaps are 5. Example: widths 100, 20 and 110 give total = 16 + 5 + 100
  // + 5 + 20 + 5 + 110 = 261, starting at (kContentWidth - 261) / 2.
  QWidget* p = about_page_;
  const QFont font = MainFont(12, 15);
  const double scale = devicePixelRatioF();
  static const int kDocumentIds[5] = {5198, 5199, 5200, 5201, 5202};
  const QImage picture = ScaledPicture(kDocumentIds, scale);
  const auto link = [&](int id, uint32_t text, const QString& url) {
    auto* l = new CHyperlink(UiText(text), p, id);
    l->setObjectName(QString::number(id));
    l->use_parent_font = false;
    l->setFont(font);
    l->always_underline = false;
    l->normal_color = l->hover_color = l->visited_color = colors::kAccent;
    l->url = url;
    // Fails either when the platform has no browser (error stays empty) or when OpenUrl returns
    // false; both only log.
    connect(l, &CHyperlink::linkFollowed, this, [](const QString& target) {
      std::string error;
      platform::Browser* browser = platform::CurrentPlatform().browser;
      if (!browser || !browser->OpenUrl(target.toStdString(), &error))
        WriteLogF(kLogError, "Failed to open %s: %s", {target.toStdString(), error});
    });
    return l;
  };
  CHyperlink* policy = link(kPolicyLink, 1119, QString::fromStdString(PrivacyPolicyUrl()));
  QLabel* joint = MakeText(p, kLinksJoint, UiText(1114), font, QColor(0x66, 0x66, 0x66));
  CHyperlink* agreement = link(kAgreementLink, 1115, QString::fromStdString(UserAgreementUrl()));
  const QFontMetrics metrics(font);
  const int picture_side = 16;
  const int gap = 5;
  const int policy_width = metrics.horizontalAdvance(policy->text()) + 2;
  const int joint_width = metrics.horizontalAdvance(joint->text()) + 2;
  const int agreement_width = metrics.horizontalAdvance(agreement->text()) + 2;
  const int total = picture_side + gap + policy_width + gap + joint_width + gap + agreement_width;
  const int top = 296;
  // Each link is 4 higher than its text, and the 16-side picture is centred in that height.
  const int height = metrics.height() + 4;
  int x = (kContentWidth - total) / 2;
  MakePicture(p, kLinksPicture, picture, scale,
              QRect(x, top + (height - picture_side) / 2, picture_side, picture_side));
  x += picture_side + gap;
  policy->setGeometry(x, top, policy_width, height);
  x += policy_width + gap;
  joint->setGeometry(x, top, joint_width, height);
  x += joint_width + gap;
  agreement->setGeometry(x, top, agreement_width, height);
}

void CMainDlg::ShowPage(int page) {
  // An out-of-range page changes nothing, not even the highlight.
  if (page < kPageHome || page > kPageAbout) return;
  page_ = page;
  for (int i = 0; i < 4; ++i) {
    nav_[i]->normal_color = i == page ? QColor(0x00, 0xBD, 0xB6) : colors::kUnset;
    nav_[i]->update();
  }
  home_page_->setVisible(page == kPageHome);
  settings_page_->setVisible(page == kPageSettings);
  log_page_->setVisible(page == kPageLog);
  account_page_->setVisible(page == kPageAccount);
  about_page_->setVisible(page == kPageAbout);
  // Indexed by page number; entry 0 is never read, because the home page shows no title.
  static const uint32_t kTitles[] = {0, 161, 181, 169, 195};
  page_title_->setVisible(page != kPageHome);
  if (page != kPageHome) page_title_->setText(UiText(kTitles[page]));
  if (page == kPageHome) UpdateHomeVisibility();
  if (page == kPageSettings) settings_page_->Refresh();
  if (page == kPageLog) {
    TrimLogList();
    log_list_->scrollToBottom();
  }
  if (page == kPageAbout) OnAboutPageShown();
  // Every page switch closes the top message bar and the check result, including a switch to the
  // page already shown.
  CloseMessageBar();
  CloseCheckResult();
  update(QRect(kContentLeft, 0, kWidth - kContentLeft, kHeight));
}

void CMainDlg::PaintForeground(QPainter& painter) {
  // Draws the title's underline only on the titled pages; a negative page_ draws nothing.
  if (page_ == kPageHome || page_ < 0) return;
  painter.setPen(QPen(colors::kFrame, 1));
  painter.drawLine(kContentLeft + 24, 62, kWidth - 24, 62);
}

void CMainDlg::OnCommand(int command_id) {
  // The caption's settings command opens the about page; every other command goes to the base.
  if (command_id == kCommandSettings) {
    ShowPage(kPageAbout);
    return;
  }
  CSkinDialog::OnCommand(command_id);
}

void CMainDlg::OnStartupTimer() {
  UiTimers::Current().Kill(this, kTimerStartup);
  // A crash report, when a crash dump not reported before exists.
  StartCrashReportDiagnosis();
  ShowSavedRecoveryCode();
  // The automatic connect after signing in.
  if (auto_connect_ && Step() == ConnectionStep::Disconnected) OnConnectClicked();
  StartupUpgradeCheck();
}

void CMainDlg::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void CMainDlg::ShowMessageBar(const QString& text, int kind) {
  CDlgTopPrompt::Show(this, text, kind, CDlgTopPrompt::kOwnerMain);
}

void CMainDlg::ShowMessageBarId(uint32_t text_id, int kind) {
  ShowMessageBar(UiText(text_id), kind);
}

void CMainDlg::CloseMessageBar() { CDlgTopPrompt::CloseCurrent(this); }

void CMainDlg::reject() {
  // The close box and Escape: the window goes out of the way; the session goes on.
  WriteLog("Click OnIdcancel", kLogInfo);
  // Hiding is used only when the tray can bring the window back; otherwise the window is minimized
  // so it stays reachable.
  if (tray_ && tray_->Available())
    hide();
  else
    showMinimized();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  // Closed by the system (session end, window manager): exit without relaunch.
  event->ignore();
  if (session_ending_ || quitting_) return;
  quitting_ = true;
  EndSessionWith(3);
}

void CMainDlg::changeEvent(QEvent* event) {
  CSkinDialog::changeEvent(event);
  // The call is made only on gaining activation, not on losing it.
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    WindowActivated(true, isMinimized());
}

void CMainDlg::OnUnlockRestoreTimer() {
  UiTimers::Current().Kill(this, kTimerUnlockRestore);
  EngineState& e = Engine();
  // Acts only on a connected session in mode 0 whose datapath was stopped for sleep; any other
  // state just drops the timer.
  if (Step() != ConnectionStep::Connected || e.connection_mode.load() != 0 ||
      !e.stopped_for_sleep.load())
    return;
  WriteLog("The session is unlocked and start DataPath", kLogInfo);
  WriteLogId(kLogNotice, 1653, {"ZORVIK"});
  e.stopped_for_sleep = false;
  e.tunnel_failure_count = -1;
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Escape is consumed here in every case and never reaches the base handler; it acts only on the
  // home page while connected or connecting.
  if (key == Qt::Key_Escape) {
    const ConnectionStep step = Step();
    if (page_ == kPageHome &&
        (step == ConnectionStep::Connected || step == ConnectionStep::Connecting))
      OnConnectClicked();
    return;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && page_ == kPageHome &&
      Step() == ConnectionStep::Disconnected) {
    OnConnectClicked();
    return;
  }
  // The focus may be anywhere in the window (a navigation button): the page's default button.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && page_ == kPageSettings) {
    settings_page_->PressDefaultButton();
    return;
  }
  // Return or Enter not handled above is swallowed instead of reaching the dialog's default-button
  // handling.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return;
  CSkinDialog::keyPressEvent(event);
}

// ---- connection state ----

void CMainDlg::SetButtonLook(bool filled) {
  // The filled teal gradient is the Connect look; SetStep switches to the light outlined look
  // while connected, where the button disconnects.
  CImageButton* b = connect_button_;
  b->rounded = true;
  b->corner_diameter = 52;
  b->custom_text_color = true;
  if (filled) {
    b->gradient_fill = true;
    b->gradient_start = colors::kPrimaryStart;
    b->gradient_end = colors::kPrimaryEnd;
    b->normal_color = colors::kAccent;
    b->hover_color = QColor(0x33, 0xDC, 0xD5);
    b->pressed_color = QColor(0x00, 0xBD, 0xB6);
    b->border_color = colors::kUnset;
    b->text_color = Qt::white;
    b->gradient_when_disabled = true;
  } else {
    b->gradient_fill = false;
    b->normal_color = QColor(0xEB, 0xF3, 0xF9);
    b->hover_color = QColor(0xE4, 0xEB, 0xF4);
    b->pressed_color = QColor(0xD4, 0xDF, 0xEB);
    b->border_color = QColor(0xB2, 0xB8, 0xBB);
    b->text_color = kPageText;
  }
  b->update();
}

void CMainDlg::ResetCounters(const QString& value) {
  // The units go back to Kbps because ShowRates may have left another unit.
  receive_value_->setText(value);
  send_value_->setText(value);
  receive_unit_->setText(QStringLiteral("Kbps"));
  send_unit_->setText(QStringLiteral("Kbps"));
  NameRates();
}

// The accessible name is a copy, so it must be rebuilt after every change of a caption, value or
// unit; ResetCounters and ShowRates both do that.
void CMainDlg::NameRates() {
  // A screen reader reads each rate as one text: its caption, the value and the unit.
  for (auto [caption, value, unit] : {std::tuple{receive_caption_, receive_value_, receive_unit_},
                                      std::tuple{send_caption_, send_value_, send_unit_}})
    value->setAccessibleName(caption->text() + QLatin1Char(' ') + value->text() + QLatin1Char(' ') +
                             unit->text());
}

void CMainDlg::ShowRates(uint64_t send_bps, uint64_t receive_bps) {
  std::string unit;
  // FormatTrafficRate fills unit for its own value, so each unit is stored before the same
  // variable is reused.
  send_value_->setText(QString::fromStdString(FormatTrafficRate(send_bps, unit)));
  send_unit_->setText(QString::fromStdString(unit));
  receive_value_->setText(QString::fromStdString(FormatTrafficRate(receive_bps, unit)));
  receive_unit_->setText(QString::fromStdString(unit));
  NameRates();
}

void CMainDlg::UpdateHomeVisibility() {
  // In intranet mode there are no tunnel counters to show, whatever the state.
  const bool traffic_control =
      Engine().connection_mode.load() == static_cast<uint32_t>(ConnectionMode::Intranet);
  for (QWidget* w : {static_cast<QWidget*>(receive_value_), static_cast<QWidget*>(receive_unit_),
                     static_cast<QWidget*>(send_value_), static_cast<QWidget*>(send_unit_),
                     static_cast<QWidget*>(receive_caption_), static_cast<QWidget*>(send_caption_),
                     static_cast<QWidget*>(receive_icon_), static_cast<QWidget*>(send_icon_),
                     static_cast<QWidget*>(divider_)})
    w->setVisible(!traffic_control);
  traffic_control_->setVisible(traffic_control);
  elapsed_icon_->setVisible(Step() == ConnectionStep::Connected);
}

void CMainDlg::SetStep(ConnectionStep step) {
  // The new step is stored first, then the change from the old one picks the branch. Pairs not
  // listed, such as a repeated step or Disconnected to Disconnecting, change only the stored step
  // and the visibility.
  const ConnectionStep from = Step();
  SetConnectionStep(step);
  UiTimers& timers = UiTimers::Current();
  // Setting the base text and zeroing the tick count restarts the dot cycle from the plain
  // caption.
  const auto start_animation = [&](uint32_t text_id) {
    animation_base_ = UiText(text_id);
    animation_ticks_ = 0;
    connect_button_->setText(animation_base_);
    timers.Set(this, kTimerAnimation, kAnimationMs, [this] { OnAnimationTick(); });
  };
  const auto to_disconnected = [&] {
    timers.Kill(this, kTimerAnimation);
    connect_button_->setText(UiText(176));
    connect_button_->setEnabled(true);
    SetButtonLook(true);
    elapsed_->Stop();
    elapsed_->hide();
  };
  if (from == ConnectionStep::Disconnected && step == ConnectionStep::Connecting) {
    start_animation(177);
    connect_button_->setEnabled(true);
    SetButtonLook(true);
    tray_->Update(2, 1);
  } else if (from == ConnectionStep::Connecting && step == ConnectionStep::Connected) {
    timers.Kill(this, kTimerAnimation);
    ShowMessageBar(QString::fromStdString(FormatText(UiText(1351).toStdString(), {"ZORVIK"})),
                   CDlgTopPrompt::kInformation);
    connect_button_->setText(UiText(200));
    connect_button_->setEnabled(true);
    SetButtonLook(false);
    // The chronometer counts from this wall-clock second, which is also logged as the start.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%F %T", std::localtime(&t));
    WriteLog(std::string("Start:") + stamp, kLogInfo);
    elapsed_->Start(static_cast<int64_t>(t));
    elapsed_->setVisible(page_ == kPageHome || elapsed_->parentWidget() == home_page_);
    ResetCounters(QStringLiteral("0.0"));
    UpdateTrayConnected();
  } else if (from == ConnectionStep::Connecting && step == ConnectionStep::Disconnected) {
    to_disconnected();
    tray_->Update(0, 0);
  } else if ((from == ConnectionStep::Connected || from == ConnectionStep::Connecting) &&
             step == ConnectionStep::Disconnecting) {
    start_animation(216);
    connect_button_->setEnabled(false);
    ResetCounters(QStringLiteral("--"));
    tray_->Update(3, 2);
  } else if ((from == ConnectionStep::Connected || from == ConnectionStep::Disconnecting) &&
             step == ConnectionStep::Disconnected) {
    to_disconnected();
    ResetCounters(QStringLiteral("--"));
    tray_->Update(0, 0);
  }
  UpdateHomeVisibility();
}

void CMainDlg::OnAnimationTick() {
  ++animation_ticks_;
  QString text = connect_button_->text();
  // Cycles base, base., base.., base... and back to base; odd and even ticks alternate the tray
  // frame.
  if (text.contains(QStringLiteral("...")))
    text = animation_base_;
  else
    text += QLatin1Char('.');
  connect_button_->setText(text);
  const int state = Step() == ConnectionStep::Disconnecting ? 3 : 2;
  tray_->Update(state, animation_ticks_ % 2 == 1 ? 2 : 1);
}

void CMainDlg::OnReconnectAnimationTick() {
  // The timer stops itself once reconnecting_ is cleared and puts back the connected tray look.
  if (!reconnecting_) {
    UiTimers::Current().Kill(this, kTimerReconnectAnimation);
    UpdateTrayConnected();
    return;
  }
  ++animation_ticks_;
  tray_->Update(CMainTray::kStateReconnecting, animation_ticks_ % 2 == 1 ? 2 : 1);
}

void CMainDlg::OnConnectClicked() {
  switch (Step()) {
    case ConnectionStep::Disconnected:
      WriteLogId(kLogInfo, 264);
      // The tunnels behind address translation need a system setting: offer to fix it first.
      if (GetSettingInt("DisableRegistryCheck", 0) == 0 && !IpsecPrerequisiteMet()) {
        OfferIpsecFix();
        return;
      }
      BeginConnect();
      return;
    case ConnectionStep::Connected:
    case ConnectionStep::Connecting: {
      // Only one prompt at a time; a second click while it is open does nothing.
      if (prompt_) return;
      auto* prompt = new CDlgStopPrompt(CDlgStopPrompt::kDisconnect, this);
      prompt->setAttribute(Qt::WA_DeleteOnClose);
      prompt_ = prompt;
      layer_->show();
      connect(prompt, &QDialog::finished, this, [this](int result) {
        layer_->hide();
        if (result != CMessageDlgBase::kResultOk) return;
        // The step is read again when the prompt closes, since the connection may have finished or
        // failed while it was open.
        const ConnectionStep step = Step();
        CloseMessageBar();
        if (step == ConnectionStep::Connected) {
          UiTimers::Current().Kill(this, kTimerReconnectAnimation);
          WriteLogId(kLogInfo, 265);
          StartDisconnect(true, true, 0, true);
        } else if (step == ConnectionStep::Connecting) {
          WriteLogId(kLogInfo, 267);
          EndSessionWith(kEndReasonCancelConnection);
        }
      });
      prompt->open();
      return;
    }
    case ConnectionStep::Disconnecting:
      return;
  }
}

void CMainDlg::BeginConnect() {
  EngineState& e = Engine();
  automatic_retries_ = 0;
  // All per-attempt counters and flags are cleared before SetStep and the worker start, and
  // stop_event is reset so the new worker does not see an earlier stop request.
  e.tunnel_failure_count = 0;
  e.client_specified_mode = false;
  e.stop_requested = false;
  session_ending_ = false;
  hotspot_shared_ = false;
  SetConnectPopFailed(false);
  CloseMessageBar();
  SetStep(ConnectionStep::Connecting);
  e.stop_event.Reset();
  UiTimers::Current().Kill(this, kTimerReconnectAnimation);
  StartConnect(kConnectByUser);
}

// ---- workers ----

void CMainDlg::StartConnect(int32_t reason) {
  WriteLog("Begin to create thread", kLogInfo);
  // One-shot watchdog: unless killed first, it shows warning 1255 after kConnectWatchdogMs; a
  // failed start and EndSessionWith kill it.
  UiTimers::Current().Set(this, kTimerConnectWatchdog, kConnectWatchdogMs, [this] {
    UiTimers::Current().Kill(this, kTimerConnectWatchdog);
    ShowMessageBarId(1255, CDlgTopPrompt::kWarning);
  });
  auto request = std::make_shared<ConnectRequest>();
  request->mode = &Engine().connection_mode;
  request->reason = reason;
  std::shared_ptr<QtMessageSink> sink = sink_;
  uint32_t error = 0;
  // The lambda copies the shared request and sink, so both stay alive as long as the worker,
  // whatever happens to the window.
  auto thread = EngineThread::Create(
      [request, sink] { return RunConnectSequence(*request, sink.get()); }, &error);
  if (!thread) {
    ShowMessageBarId(1256, CDlgTopPrompt::kError);
    WriteLogId(kLogError, 1256);
    WriteLogF(kLogError, "Error code %u", {error});
    SetStep(ConnectionStep::Disconnected);
    UiTimers::Current().Kill(this, kTimerConnectWatchdog);
    return;
  }
  // A previous connect thread that is still running after a zero wait is released, not waited for.
  // The new one is started by Resume only after it is stored.
  if (connect_thread_ && !connect_thread_->Join(std::chrono::milliseconds(0)))
    connect_thread_->Release();
  connect_thread_ = thread;
  thread->Resume();
}

bool CMainDlg::StartStatistics() {
  EngineState& e = Engine();
  // The end cause and stop event are reset before the new loop starts, so it does not see the
  // previous loop's end.
  e.loop_end_cause = kLoopStopped;
  e.loop_stop_event.Reset();
  std::shared_ptr<QtMessageSink> sink = sink_;
  uint32_t error = 0;
  auto thread = EngineThread::Create(
      [sink] { return StatisticsThreadBody(&Engine().connection_mode, sink.get()); }, &error);
  if (!thread) {
    WriteLogF(kLogError, "Error code %u", {error});
    return false;
  }
  // As in StartConnect, a previous statistics thread that is still running is released before the
  // new one replaces it.
  if (auto old = e.StatisticsThread(); old && !old->Join(std::chrono::milliseconds(0)))
    old->Release();
  e.SetStatisticsThread(thread);
  thread->Resume();
  return true;
}

void CMainDlg::StartDisconnect(bool clear_routes, bool notify, int32_t reason, bool wait) {
  UiTimers& timers = UiTimers::Current();
  // A pending mode switch, both animations, reconnecting and the traffic history are cleared
  // before the disconnect.
  timers.Kill(this, kTimerSwitchMode);
  switch_mode_pending_ = false;
  timers.Kill(this, kTimerAnimation);
  timers.Kill(this, kTimerReconnectAnimation);
  reconnecting_ = false;
  traffic_ = TrafficHistory();
  EngineState& e = Engine();
  auto request = std::make_shared<DisconnectRequest>();
  request->statistics_thread = e.StatisticsThread();
  // The statistics loop is told to stop only when wait is asked for and its thread is running.
  if (wait && request->statistics_thread && request->statistics_thread->IsRunning())
    e.loop_stop_event.Set();
  request->clear_routes = clear_routes;
  request->notify_orchestrator = notify;
  // The request takes the mode as it is now, before anything else can change it.
  request->mode = e.connection_mode.load();
  request->reason = reason;
  // The step changes before the worker exists, so a failed start lands on the
  // Disconnecting-to-Disconnected branch of SetStep.
  SetStep(ConnectionStep::Disconnecting);
  std::shared_ptr<QtMessageSink> sink = sink_;
  uint32_t error = 0;
  auto thread = EngineThread::Create(
      [request, sink] {
        RunDisconnectSequence(*request, sink.get());
        return 0u;
      },
      &error);
  if (!thread) {
    WriteLogF(kLogError, "Error code %u", {error});
    ShowMessageBarId(1256, CDlgTopPrompt::kError);
    SetStep(ConnectionStep::Disconnected);
    return;
  }
  if (disconnect_thread_ && !disconnect_thread_->Join(std::chrono::milliseconds(0)))
    disconnect_thread_->Release();
  disconnect_thread_ = thread;
  thread->Resume();
}

void CMainDlg::CloseChildDialogs() {
  // prompt_ is cleared after close, so the guards in OnConnectClicked and the Ask methods accept a
  // new prompt.
  if (prompt_) {
    prompt_->close();
    prompt_ = nullptr;
  }
  layer_->hide();
}

void CMainDlg::EndSessionWith(int32_t reason) {
  // Cancelling a connection does not mark the session as ending, so a later system close still
  // starts the end of the session.
  if (reason != kEndReasonCancelConnection) session_ending_ = true;
  UiTimers::Current().Kill(this, kTimerConnectWatchdog);
  EndSessionWindowSteps steps;
  steps.kill_connect_timer = [this] { UiTimers::Current().Kill(this, kTimerUpgradeCheck); };
  steps.close_secondary_windows = [this] {
    CloseChildDialogs();
    if (retry_panel_) retry_panel_->hide();
  };
  // EndSession gets the connect thread and the window's clean-up steps; the returned record is
  // copied into the worker below.
  const EndOfSessionRecord record = EndSession(reason, connect_thread_, steps);
  // Only when EndSession left the step at Disconnecting does the button show the stopping
  // animation.
  if (Step() == ConnectionStep::Disconnecting) {
    // The engine marked the end; the button shows it.
    UiTimers::Current().Set(this, kTimerAnimation, kAnimationMs, [this] { OnAnimationTick(); });
    animation_base_ = UiText(216);
    connect_button_->setText(animation_base_);
    connect_button_->setEnabled(false);
    ResetCounters(QStringLiteral("--"));
    tray_->Update(3, 2);
  }
  std::shared_ptr<QtMessageSink> sink = sink_;
  uint32_t error = 0;
  auto thread = EngineThread::Create(
      [record, sink] {
        RunEndOfSession(record, sink.get());
        return 0u;
      },
      &error);
  if (!thread) {
    WriteLogF(kLogError, "Error code %u", {error});
    return;
  }
  // The end-of-session worker takes the disconnect_thread_ slot; a still-running previous one is
  // released.
  if (disconnect_thread_ && !disconnect_thread_->Join(std::chrono::milliseconds(0)))
    disconnect_thread_->Release();
  disconnect_thread_ = thread;
  thread->Resume();
}

void CMainDlg::AskSwitchAccount() {
  // No prompt opens during a quit or while another prompt is open.
  if (quitting_ || prompt_) return;
  AskThenEndSession(new CCDlgSwitchAccount(this), kEndReasonLogout);
}

void CMainDlg::AskQuit() {
  if (quitting_ || prompt_) return;
  AskThenEndSession(new CDlgStopPrompt(CDlgStopPrompt::kQuit, this), kEndReasonTrayExit);
}

// The prompt opens over the dimmed window without blocking it; OK ends the session.
void CMainDlg::AskThenEndSession(QDialog* prompt, int32_t reason) {
  // WA_DeleteOnClose removes the prompt after it finishes, and the dimming layer is shown only
  // while it is open.
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt_ = prompt;
  layer_->show();
  connect(prompt, &QDialog::finished, this, [this, reason](int result) {
    layer_->hide();
    // quitting_ is checked again because another quit path may have started while the prompt was
    // open.
    if (result != CMessageDlgBase::kResultOk || quitting_) return;
    quitting_ = true;
    EndSessionWith(reason);
  });
  prompt->open();
}

}  // namespace veltrano::ui
