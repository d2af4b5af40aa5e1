// Gallery items of the orchestrator's notices and of a tenant's own logos in both windows.
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "auth/CustomerLogoFetch.h"
#include "auth/OrchNotice.h"
#include "foundation/SettingsStore.h"
#include "ui/gallery/Gallery.h"
#include "ui/login/CLoginDlg.h"
#include "ui/main/CMainDlg.h"
#include "ui/notices/CDlgOrchUpgradeNotice.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// One customer id serves as the settings value and as the logo folder's name, so the logos written
// here are the ones the windows look up.
constexpr char kCustomer[] = "10086";

// Builds a notice with fixed times so every run renders the same. Only the upgrade template
// carries the %boldS%/%BlueS% emphasis markers, and both messages keep the ${startTime}
// placeholder unexpanded.
OrchNotice SampleNotice(const std::string& template_name) {
  OrchNotice notice;
  notice.id = "gallery";
  notice.templateName = template_name;
  notice.title = ChineseUi() ? "网络维护" : "Network maintenance";
  notice.startTime = 1797127200;  // 2026-12-13 02:00 UTC
  notice.endTime = 1797141600;    // four hours later
  // Two hours (7200 s) before the start.
  notice.currentTime = 1797120000;
  if (template_name != "upgrade") {
    // A template of the tenant's own: its text as it stands, no emphasis markers.
    notice.message = ChineseUi()
                         ? "今晚 ${startTime} 起网络维护约四小时。"
                         : "Network maintenance tonight from ${startTime}, about four hours.";
    return notice;
  }
  notice.message =
      ChineseUi()
          ? "服务将于 ${startTime} 至 ${endTime} 升级。%boldS%期间无法登录和连接。%boldE%"
            "%BlueS%请提前保存工作。%BlueE%"
          : "The service is upgraded from ${startTime} to ${endTime}. %boldS%Signing in and "
            "connecting are not possible meanwhile.%boldE% %BlueS%Please save your work "
            "beforehand.%BlueE%";
  return notice;
}

// The tenant's two logos for the display scale, drawn here and written where a sign-in puts them.
void WriteTenantLogos(double scale) {
  // The scale picks one logo size index, and both pictures take their height and file name from
  // that index.
  const int index = LogoScaleIndex(scale);
  const QString folder = QString::fromStdString(CustomerLogoFolder(kCustomer));
  // Creates the folder first so the saves below can write into it.
  QDir().mkpath(folder);
  const int side = LogoHeight(false, index);
  QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xAA, 0x00));
    p.drawEllipse(QRectF(0, 0, side, side));
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(side * 3 / 5);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral("A"));
  }
  picture.save(folder + "/" + QString::fromStdString(LogoFileName(false, index)), "PNG");
  const int height = LogoHeight(true, index);
  // The text logo is 150:40 wide to high: at height 40 it is 150 px wide, at 60 it is 225.
  QImage text(height * 150 / 40, height, QImage::Format_ARGB32_Premultiplied);
  text.fill(Qt::transparent);
  {
    QPainter p(&text);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xFF, 0xAA, 0x00));
    QFont font;
    font.setPixelSize(height * 3 / 5);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, text.width(), height), Qt::AlignCenter, QStringLiteral("ACME Corp"));
  }
  text.save(folder + "/" + QString::fromStdString(LogoFileName(true, index)), "PNG");
}

// Builds a window that shows the tenant's logos; later items see the built-in ones again.
template <typename Make>
QWidget* WithTenantLogos(Make make) {
  // The settings a signed-in tenant would leave behind; only the custom-logo flag is reset
  // afterwards, while the customer and user values stay.
  SetSettingString("CustomerId", kCustomer);
  SetSettingString("CustomerIdStr", "acme");
  SetSettingString("Username", "alice.wong");
  SetSettingInt("SupportCustomLogo", 1);
  QWidget* window = make();
  // Turned off as soon as the window is built, so the flag is on only while `make` runs.
  SetSettingInt("SupportCustomLogo", 0);
  return window;
}

double GalleryScale() {
  // Follows Qt's own scale variable; unset or unparsable gives 0 and falls back to 1.0.
  const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
  return scale > 0 ? scale : 1.0;
}

}  // namespace

void AddBrandingGalleryItems(QList<GalleryItem>& items) {
  // The same upgrade notice appears twice, differing only in the dialog's second argument.
  items.append({"notices", "upgrade-after-failure",
                [] { return new CDlgOrchUpgradeNotice(SampleNotice("upgrade"), true); }});
  items.append({"notices", "upgrade-upcoming",
                [] { return new CDlgOrchUpgradeNotice(SampleNotice("upgrade"), false); }});
  items.append({"notices", "own-template",
                [] { return new CDlgOrchUpgradeNotice(SampleNotice("maintenance"), false); }});
  items.append({"main", "home-tenant-logo", [] {
                  // Each item writes the logos again before building, so it does not depend on an
                  // earlier item having run.
                  WriteTenantLogos(GalleryScale());
                  return WithTenantLogos([] { return new CMainDlg(nullptr, false); });
                }});
  items.append({"main", "about-tenant-logo", [] {
                  WriteTenantLogos(GalleryScale());
                  return WithTenantLogos([] {
                    auto* window = new CMainDlg(nullptr, false);
                    // Opens on the About page instead of the home page.
                    window->ShowPage(CMainDlg::kPageAbout);
                    return window;
                  });
                }});
  items.append({"login", "tenant-logo", [] {
                  WriteTenantLogos(GalleryScale());
                  return WithTenantLogos([] {
                    SetSettingInt("AgreePrivacyPolicy", 2);  // neither asks nor signs in at start
                    return new CLoginDlg(QString());
                  });
                }});
}

}  // namespace veltrano::ui
