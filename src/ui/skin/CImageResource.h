// Pictures of the program: numbered pictures are compiled into the program (Qt resources
// ":/pictures/<id>.png"); named pictures live in the folder "res" beside the program. Every
// failure raises CNrdException naming "CImageResource::Load", so a missing picture is never a
// silent blank.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace veltrano::ui {

class CImageResource {
 public:
  // Numbered picture `id` as a 32-bit image with alpha.
  static QImage Load(int id);
  // Named picture from the res folder (e.g. "loadingsso2x.png").
  static QImage LoadFile(const QString& file_name);
  // The picture of a five-set family by scale: LoadFile(base + suffix + ".png").
  static QImage LoadScaled(const QString& base, double scale, bool header_picture = false);
  // The file name of a five-set family's picture for `scale` ("loadingsso2x.png").
  static QString ScaledFileName(const QString& base, double scale, bool header_picture = false);
  // One ID of five by the scale's set index.
  static QImage LoadScaled(const int (&ids)[5], double scale);

  // Ready to draw at `scale`: a picture made for that scale occupies its own size / scale.
  static QPixmap ForScale(const QImage& image, double scale);

  // The res folder: "res" beside the program, else the installed share/veltrano/res.
  // VELTRANO_RES_DIR overrides (tests).
  static QString ResFolder();
};

}  // namespace veltrano::ui
