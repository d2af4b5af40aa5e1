// The list of every picture of the program (resources/pictures/manifest.txt): which SVG source
// makes which numbered picture or named file, at which size. The build renders it; a test checks
// that everything it lists exists and loads.
#pragma once

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>

namespace veltrano::ui {

struct PictureOutput {
  QString path;  // "pictures/<id>.png" or "res/<name><suffix>.png", relative to the output folder
  QSize size;    // device pixels
};

struct PictureEntry {
  QString kind;    // id, ids, res, header
  QString target;  // "138", "334,335,336,459,460", "loadingsso"
  QString source;  // SVG file name
  QSize size;      // at scale 1
  QMap<QString, QString> replacements;
  int line = 0;

  QList<PictureOutput> Outputs() const;
};

// Parses the manifest text; false with `error` (and its line) on the first malformed line.
bool ParsePictureManifest(const QString& text, QList<PictureEntry>* entries, QString* error);

}  // namespace veltrano::ui
