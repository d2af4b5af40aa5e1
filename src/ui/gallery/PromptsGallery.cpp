// Gallery items of the message bars, hint bubbles, overlay, retry panel and message dialogs.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include "ui/controls/CImageButton.h"
#include "ui/gallery/Gallery.h"
#include "ui/prompts/CCDlgSwitchAccount.h"
#include "ui/prompts/CCusToolTip.h"
#include "ui/prompts/CDlgChangePassSure.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/prompts/CDlgToolbar.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/prompts/CDlgVersionLow.h"
#include "ui/prompts/CLayerDlg.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// Chooses one of the two strings by the current UI language and decodes it as UTF-8, so the
// Chinese literals keep their characters.
QString Pick(const char* english, const char* chinese) {
  return QString::fromUtf8(ChineseUi() ? chinese : english);
}

// A sample owner: the login window's look (style 1) or the main window's (style 0).
CSkinDialog* Owner(int style, const QSize& size) {
  // The main style gets close, minimize and settings caption buttons; every other style gets the
  // second close button and minimize. With no parent, the owner is a top-level window.
  auto* owner =
      new CSkinDialog(0, style,
                      style == kSkinMain ? kCaptionClose | kCaptionMinimize | kCaptionSettings
                                         : kCaptionCloseSecond | kCaptionMinimize,
                      nullptr);
  owner->resize(size);
  return owner;
}

// Builds a sample owner, shows it, and only then opens the message bar on it with the given kind
// and owner kind. The item returns the owner, not the bar.
QWidget* BarOver(int style, const QSize& size, const QString& text, int kind, int owner_kind) {
  CSkinDialog* owner = Owner(style, size);
  owner->show();
  CDlgTopPrompt::Show(owner, text, kind, owner_kind);
  return owner;
}

// A bar over a 420 by 300 owner in the login window's style, with the login owner kind.
QWidget* LoginBar(const QString& text, int kind) {
  return BarOver(kSkinHeader, {420, 300}, text, kind, CDlgTopPrompt::kOwnerLogin);
}

// Lets the real timers run for a while (the retry dots).
void RunFor(int ms) {
  // Spins the event loop until ms have passed, each pass handling events for at most 20 ms, so the
  // widgets' timers fire as in a running app; RunFor(900) returns after about 900 ms, overshooting
  // by at most one pass.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

// Appends one item per sample state: a category, a name and a factory that builds and returns the
// widget. Nothing is created until a factory is called.
void AddPromptsGalleryItems(QList<GalleryItem>& items) {
  items.append({"prompts", "bar-error", [] {
                  return LoginBar(Pick("Incorrect user name or password", "用户名或密码错误"),
                                  CDlgTopPrompt::kError);
                }});
  items.append({"prompts", "bar-information", [] {
                  return LoginBar(Pick("The verification code was sent", "验证码已发送"),
                                  CDlgTopPrompt::kInformation);
                }});
  items.append({"prompts", "bar-warning", [] {
                  return LoginBar(Pick("The request timed out", "请求超时"),
                                  CDlgTopPrompt::kWarning);
                }});
  items.append({"prompts", "bar-plain", [] {
                  return LoginBar(
                      Pick("Signing in with your company account", "正在使用企业账号登录"),
                      CDlgTopPrompt::kPlain);
                }});
  // The text is long enough to wrap onto a second line of the bar.
  items.append({"prompts", "bar-two-lines", [] {
                  return LoginBar(Pick("The customer ID does not exist, check it with your "
                                       "administrator and try again",
                                       "当前网络环境异常导致无法连接到服务器，请稍后重试"),
                                  CDlgTopPrompt::kError);
                }});
  // A 720 by 480 owner in the main window's style with the main owner kind, for the bar's look
  // over the main window.
  items.append({"prompts", "bar-main-shadow", [] {
                  return BarOver(kSkinMain, {720, 480}, Pick("Connected", "连接成功"),
                                 CDlgTopPrompt::kInformation, CDlgTopPrompt::kOwnerMain);
                }});
  items.append({"prompts", "bar-main-over-panel", [] {
                  return BarOver(kSkinMain, {720, 480},
                                 Pick("The connection to the orchestrator was lost, connecting "
                                      "again",
                                      "与编排器的连接已断开，正在重新连接，请稍候"),
                                 CDlgTopPrompt::kWarning, CDlgTopPrompt::kOwnerMain);
                }});
  // A white page holding a label styled as an input field with a red border. The bubble's point
  // (170, 270) is the field's top edge at its horizontal center: 40 + 260 / 2 = 170.
  items.append({"prompts", "hint-bubble", [] {
                  auto* page = new QWidget;
                  page->setAttribute(Qt::WA_StyledBackground, true);
                  page->setStyleSheet(QStringLiteral("background: white"));
                  page->resize(340, 330);
                  auto* field = new QLabel(page);
                  field->setGeometry(40, 270, 260, 36);
                  field->setStyleSheet(QStringLiteral(
                      "border: 1px solid rgb(255,85,85); border-radius: 4px; background: white"));
                  page->show();
                  CCusToolTip::Open(Pick("The password needs 8 to 64 characters with letters, "
                                         "digits and symbols",
                                         "密码长度为 8 到 64 个字符，须包含字母、数字和符号"),
                                    QPoint(170, 270), page, page);
                  return page;
                }});
  // The layer is a child of the owner; the owner is shown first, then the layer over it.
  items.append({"prompts", "overlay", [] {
                  CSkinDialog* owner = Owner(kSkinHeader, {420, 300});
                  auto* layer = new CLayerDlg(owner);
                  owner->show();
                  layer->show();
                  return owner;
                }});
  items.append({"prompts", "retry-panel", [] { return new CDlgToolbar; }});
  // Clicking Retry starts the panel's own animation, and RunFor lets its timers fire before the
  // panel is returned. The result shows a later frame than the plain retry-panel item.
  items.append({"prompts", "retry-panel-animating", [] {
                  auto* panel = new CDlgToolbar;
                  panel->show();
                  panel->RetryButton()->click();
                  RunFor(900);  // two ticks of the dots
                  return panel;
                }});
  items.append({"prompts", "version-low", [] {
                  return new CDlgVersionLow(
                      Pick("This version of the client is no longer "
                           "supported. Please install the latest version.",
                           "当前客户端版本过低，请安装最新版本。"));
                }});
  items.append({"prompts", "change-pass-sure", [] { return new CDlgChangePassSure(0); }});
  items.append({"prompts", "switch-account", [] { return new CCDlgSwitchAccount; }});
  // The fix prompt: TLS 1.2, the IPsec setting, and a code with the generic text.
  for (const uint32_t code : {12031u, 13u, 1062u}) {
    // The lambda captures the code by value, so each factory builds its dialog with its own code;
    // the items are named fix-prompt-12031, fix-prompt-13 and fix-prompt-1062.
    items.append({"prompts", QStringLiteral("fix-prompt-%1").arg(code),
                  [code] { return new CDlgFixAuto(code); }});
  }
}

}  // namespace veltrano::ui
