/*
 * Loads PNG pictures either compiled in by number or from the res folder by plain name, all
 * through Decode. Decode throws CNrdException with a distinct message for missing, unreadable,
 * empty and undecodable files. The scaled loaders map a display scale to a set index through
 * ScaleIndex and pick either one ID of five or a suffixed file name. ForScale tags a pixmap with
 * its scale, and ResFolder is resolved afresh on each call.
 */
#include "ui/skin/CImageResource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ui/skin/CNrdException.h"
#include "ui/skin/ScaleIndex.h"

// The compiled-in pictures live in a static library: registered on first use, from the global
// namespace as Qt's macro requires.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

namespace veltrano::ui {

namespace {

// This is the function name carried by every exception here, including those raised by LoadFile.
constexpr char kFunction[] = "CImageResource::Load";

QImage Decode(const QString& path, const std::string& what) {
  QFile file(path);
  // The checks run in order: missing, unopenable, empty, undecodable. Each failure gets its own
  // message and result code.
  if (!file.exists())
    throw CNrdException(HresultFromError(kErrorResourceNotFound), __LINE__, "winImage", kFunction,
                        "picture not found: " + what);
  if (!file.open(QIODevice::ReadOnly))
    throw CNrdException(HresultFromError(static_cast<uint32_t>(file.error())), __LINE__, "winImage",
                        kFunction, "picture cannot be read: " + what);
  const QByteArray bytes = file.readAll();
  if (bytes.isEmpty())
    throw CNrdException(HresultFromError(kErrorResourceNotFound), __LINE__, "winImage", kFunction,
                        "empty picture: " + what);
  QImage image;
  // The format is forced to "PNG", so data in any other format fails to decode here.
  if (!image.loadFromData(bytes, "PNG"))
    throw CNrdException(kEFail, __LINE__, "winImage", kFunction, "picture not decoded: " + what);
  // Every caller receives the same pixel format, whatever format the file was stored in.
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage CImageResource::Load(int id) {
  // The compiled-in resources are registered once per process, before the first lookup; the comma
  // expression only yields true.
  static const bool registered = (RegisterPictures(), true);
  (void)registered;
  // For example, id 138 reads ":/pictures/138.png", and any error names it "#138".
  return Decode(QStringLiteral(":/pictures/%1.png").arg(id), "#" + std::to_string(id));
}

QImage CImageResource::LoadFile(const QString& file_name) {
  // Only plain names: a picture name never walks out of the res folder.
  if (file_name.isEmpty() || file_name.contains('/') || file_name.contains(".."))
    throw CNrdException(kEFail, __LINE__, "winImage", kFunction,
                        "bad picture name: " + file_name.toStdString());
  // The name was vetted above, so the path stays a direct entry of the res folder.
  return Decode(ResFolder() + '/' + file_name, file_name.toStdString());
}

QString CImageResource::ScaledFileName(const QString& base, double scale, bool header_picture) {
  return base + ScaleSuffix(ScaleIndex(scale), header_picture) + QStringLiteral(".png");
}

QImage CImageResource::LoadScaled(const QString& base, double scale, bool header_picture) {
  return LoadFile(ScaledFileName(base, scale, header_picture));
}

QImage CImageResource::LoadScaled(const int (&ids)[5], double scale) {
  return Load(ids[ScaleIndex(scale)]);
}

QPixmap CImageResource::ForScale(const QImage& image, double scale) {
  QPixmap pixmap = QPixmap::fromImage(image);
  // A scale of zero or less falls back to 1, so the pixmap always has a usable ratio.
  pixmap.setDevicePixelRatio(scale > 0 ? scale : 1.0);
  return pixmap;
}

QString CImageResource::ResFolder() {
  const QByteArray forced = qgetenv("VELTRANO_RES_DIR");
  // The override wins even when the folder it names does not exist.
  if (!forced.isEmpty()) return QString::fromLocal8Bit(forced);
  const QString program_dir = QCoreApplication::applicationDirPath();
  const QString beside = program_dir + QStringLiteral("/res");
  if (QFileInfo(beside).isDir()) return beside;
  // cleanPath folds the "..": "/opt/v/bin/../share/veltrano/res" becomes
  // "/opt/v/share/veltrano/res".
  return QDir::cleanPath(program_dir + QStringLiteral("/../share/veltrano/res"));
}

}  // namespace veltrano::ui
