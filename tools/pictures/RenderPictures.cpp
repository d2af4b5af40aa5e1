// Build tool: renders the SVG sources of resources/pictures/ to the PNG sets the program loads,
// as resources/pictures/manifest.txt lists them.
//   veltrano-render-pictures MANIFEST SVG_FOLDER OUTPUT_FOLDER
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

#include "ui/skin/PictureManifest.h"

using veltrano::ui::PictureEntry;

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, apart from the 1 used for read, parse and render
  // failures.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MANIFEST SVG_FOLDER OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // Set before QGuiApplication is built, so rendering needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile manifest(QString::fromLocal8Bit(argv[1]));
  if (!manifest.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  QList<PictureEntry> entries;
  QString error;
  // A manifest that does not parse stops the run before any picture is rendered.
  if (!veltrano::ui::ParsePictureManifest(QString::fromUtf8(manifest.readAll()), &entries,
                                          &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(error));
    return 1;
  }
  const QDir sources(QString::fromLocal8Bit(argv[2]));
  const QDir output(QString::fromLocal8Bit(argv[3]));
  // Both subfolders are created up front; mkpath also succeeds when they already exist.
  output.mkpath(QStringLiteral("pictures"));
  output.mkpath(QStringLiteral("res"));
  int failures = 0;
  // A failing entry is counted and skipped, so one run reports every broken source.
  for (const PictureEntry& entry : entries) {
    QFile svg(sources.filePath(entry.source));
    if (!svg.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "manifest line %d: cannot read %s\n", entry.line,
                   qPrintable(entry.source));
      ++failures;
      continue;
    }
    QString text = QString::fromUtf8(svg.readAll());
    // Each replacement fills its {{key}} placeholder: key color with value #fff turns {{color}}
    // into #fff.
    for (auto it = entry.replacements.cbegin(); it != entry.replacements.cend(); ++it)
      text.replace(QStringLiteral("{{%1}}").arg(it.key()), it.value());
    QSvgRenderer renderer(text.toUtf8());
    // Any remaining "{{" marks a placeholder the manifest left unset, and it fails the entry even
    // if the SVG parses.
    if (!renderer.isValid() || text.contains(QLatin1String("{{"))) {
      std::fprintf(stderr, "manifest line %d: %s is not valid SVG (or has unset values)\n",
                   entry.line, qPrintable(entry.source));
      ++failures;
      continue;
    }
    for (const auto& out : entry.Outputs()) {
      // Each output gets its own transparent premultiplied image at its size, with the whole SVG
      // scaled to fill it.
      QImage image(out.size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter, QRectF(QPointF(0, 0), out.size));
      painter.end();
      if (!image.save(output.filePath(out.path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out.path));
        ++failures;
      }
    }
  }
  // Exits with 1 if any file failed.
  return failures == 0 ? 0 : 1;
}
