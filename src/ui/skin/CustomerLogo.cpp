#include "ui/skin/CustomerLogo.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <algorithm>

#include "auth/CustomerLogoFetch.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/ScaleIndex.h"

namespace veltrano::ui {

namespace {

// Decoding never takes more memory than this, whatever the file claims.
constexpr int kDecodeLimitMb = 32;
// Width to height at most: wide text logos fit, a strip across the window does not.
constexpr int kMaxLogoAspect = 8;

QString Base(CustomerLogo::Kind kind) {
  return kind == CustomerLogo::kPicture ? QStringLiteral("norda-round") : QStringLiteral("logo");
}

}  // namespace

QString CustomerLogo::FileName(Kind kind, int scale_index) {
  return Base(kind) + ScaleSuffix(std::clamp(scale_index, 0, 4)) + QStringLiteral(".png");
}

std::string CustomerLogo::PlainFileName(const std::string& server_name) {
  return PlainLogoFileName(server_name);
}

QString CustomerLogo::Folder(const std::string& customer_id) {
  return QString::fromStdString(CustomerLogoFolder(customer_id));
}

QImage CustomerLogo::LoadCustom(Kind kind, double scale, const std::string& customer_id) {
  if (GetSettingInt("SupportCustomLogo", 0) == 0) return {};
  const QString folder = Folder(customer_id);
  if (folder.isEmpty()) return {};
  const QString path = folder + QLatin1Char('/') + FileName(kind, ScaleIndex(scale));
  if (!QFileInfo(path).isFile()) return {};
  QImageReader reader(path, "png");
  // The size is the server's: a picture that would decode to something huge is not decoded.
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kMaxLogoSide || size.height() > kMaxLogoSide)) {
    WriteLogF(kLogWarn, "The customer logo %s is too large to show (%dx%d)",
              {path.toStdString(), size.width(), size.height()});
    return {};
  }
  reader.setAllocationLimit(kDecodeLimitMb);
  QImage image = reader.read();
  if (image.isNull()) {
    WriteLogF(kLogWarn, "The customer logo %s is not a picture: %s",
              {path.toStdString(), reader.errorString().toStdString()});
    return {};
  }
  // Drawn in the logo's own place: never taller than the logo's height at this scale, nor wider
  // than a few times that.
  const int height = LogoHeight(kind == kText, ScaleIndex(scale));
  if (image.height() > height || image.width() > height * kMaxLogoAspect)
    image = image.scaled(height * kMaxLogoAspect, height, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage CustomerLogo::Load(Kind kind, double scale, const std::string& customer_id) {
  QImage custom = LoadCustom(kind, scale, customer_id);
  if (!custom.isNull()) return custom;
  try {
    return CImageResource::LoadScaled(Base(kind), scale);
  } catch (const CNrdException& error) {
    WriteLogF(kLogError, "Logo: %s", {error.what()});
  }
  return {};
}

QLabel* CustomerLogo::ShowOnHeader(QWidget* window, int header_height,
                                   const std::string& customer_id) {
  const double scale = window->devicePixelRatioF();
  const QImage image = LoadCustom(kPicture, scale, customer_id);
  if (image.isNull()) return nullptr;
  // Within the header band and the window, whatever the picture's own size.
  const QSize room = QSize(window->width(), header_height) * scale;
  const QImage fitted = image.width() > room.width() || image.height() > room.height()
                            ? image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : image;
  const QPixmap pixmap = CImageResource::ForScale(fitted, scale);
  const QSize size = pixmap.deviceIndependentSize().toSize();
  auto* label = new QLabel(window);
  label->setObjectName(QStringLiteral("customer-logo"));
  label->setStyleSheet(QStringLiteral("background: transparent"));
  label->setPixmap(pixmap);
  label->setGeometry((window->width() - size.width()) / 2, (header_height - size.height()) / 2,
                     size.width(), size.height());
  label->show();
  return label;
}

}  // namespace veltrano::ui
