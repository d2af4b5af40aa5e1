/*
 * Builds a screenshot gallery of the UI. The parent run starts this same executable once per
 * scale, with VELTRANO_GALLERY_SCALE naming that scale, and waits for each child. It then writes
 * an index.html that links every item's image at every scale. A child sets the Qt scale factor and
 * the offscreen platform before its QApplication exists and points settings at a temporary
 * directory. It then builds each gallery item, grabs it to a PNG in its scale folder and deletes
 * it. The index links and the rendered files only match because both sides use ScaleFolder and the
 * same group-name file naming.
 */
#include "ui/gallery/Gallery.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>
#include <cstdio>

#include "foundation/NumberedTexts.h"
#include "ui/app/CVeltranoApp.h"

namespace veltrano::ui {

namespace {

// Scales kept as text because the same string goes unchanged into QT_SCALE_FACTOR, the folder name
// and the index caption; "1.5" gives folder "scale-1.5" and caption "1.5x".
const char* const kScales[] = {"1", "1.5", "2", "2.5", "3"};

QString ScaleFolder(const char* scale) { return QStringLiteral("scale-%1").arg(scale); }

// Lets queued paints, timers of zero and layout requests run before grabbing.
void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// If the file cannot be opened, it returns silently: no index is written and nothing counts as a
// failure. Tables are split only when the group differs from the previous item's, so each group's
// items must sit next to each other in the list.
void WriteIndex(const QString& folder, const QList<GalleryItem>& items) {
  QFile file(QDir(folder).filePath(QStringLiteral("index.html")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QTextStream out(&file);
  out << "<!doctype html><meta charset=\"utf-8\"><title>Veltrano gallery</title>\n"
         "<style>body{font-family:sans-serif;background:#eef2f6}td{vertical-align:top;"
         "padding:6px}img{background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/16px "
         "16px}</style>\n<h1>Veltrano gallery</h1>\n";
  QString group;
  for (const GalleryItem& item : items) {
    // group starts empty, so the first item with a group opens the first table; a closing tag is
    // written only once a table has been opened.
    if (item.group != group) {
      if (!group.isEmpty()) out << "</table>\n";
      group = item.group;
      out << "<h2>" << group << "</h2>\n<table>\n";
    }
    out << "<tr><th>" << item.name << "</th>";
    for (const char* scale : kScales)
      out << "<td>" << scale << "x<br><img src=\"" << ScaleFolder(scale) << '/' << item.group << '-'
          << item.name << ".png\"></td>";
    out << "</tr>\n";
  }
  if (!group.isEmpty()) out << "</table>\n";
}

}  // namespace

// The module order here sets the group order in the index. It is called once in each child and
// again in the parent, so each module must append the same items every time for the links to match
// the files.
QList<GalleryItem> AllGalleryItems() {
  QList<GalleryItem> items;
  AddSkinGalleryItems(items);
  AddControlsGalleryItems(items);
  AddPromptsGalleryItems(items);
  AddLoginGalleryItems(items);
  AddMainGalleryItems(items);
  AddBrandingGalleryItems(items);
  AddUpgradeGalleryItems(items);
  return items;
}

// Returns 0 only if every item was built, grabbed and saved; a failing item is counted and the
// loop goes on with the next.
int RenderGalleryAtCurrentScale(const QString& folder) {
  QDir().mkpath(folder);
  int failures = 0;
  for (const GalleryItem& item : AllGalleryItems()) {
    QWidget* widget = nullptr;
    try {
      widget = item.make();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "gallery: %s-%s: %s\n", qPrintable(item.group), qPrintable(item.name),
                   error.what());
    }
    // A factory that throws or returns null both end here as one failure; only the throwing case
    // prints a message.
    if (!widget) {
      ++failures;
      continue;
    }
    // Showing first and then settling lets layout and pending paints run, so grab() captures the
    // finished state.
    widget->show();
    Settle();
    const QPixmap shot = widget->grab();
    const QString path =
        QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(item.group, item.name));
    if (shot.isNull() || !shot.save(path, "PNG")) {
      std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
      ++failures;
    }
    widget->hide();
    // The gallery owns each made widget. Settling after deleting it runs what its teardown posted
    // before the next item is built.
    delete widget;
    Settle();
  }
  return failures == 0 ? 0 : 1;
}

int RunGallery(const char* folder) {
  const QString root = QString::fromLocal8Bit(folder);
  // A non-empty value marks this process as a child for one scale; only the parent sets it, once
  // per child.
  const QByteArray own_scale = qgetenv("VELTRANO_GALLERY_SCALE");
  if (!own_scale.isEmpty()) {
    // The child of one scale.
    qputenv("QT_SCALE_FACTOR", own_scale);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows read and write settings: a private world, never the user's own.
    QTemporaryDir world;
    qputenv("XDG_CONFIG_HOME", (world.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (world.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("VELTRANO_SIGNIN_GUARD_NAME", (world.path() + QStringLiteral("/guard")).toLocal8Bit());
    int argc = 1;
    char name[] = "veltrano";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Language and messages are chosen before any item is made, so the ChineseUi() choices inside
    // the factories follow the detected language.
    SetUiLanguage(CVeltranoApp::DetectUiLanguage());
    SelectMessageModule({});
    return RenderGalleryAtCurrentScale(QDir(root).filePath(ScaleFolder(own_scale.constData())));
  }
  int argc = 1;
  char name[] = "veltrano";
  char* argv[] = {name, nullptr};
  // The parent makes no widgets; QCoreApplication is enough for applicationFilePath and QProcess.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication core(argc, argv);
  int failures = 0;
  // Children run one after another, never at once, each writing only its own scale folder.
  for (const char* scale : kScales) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELTRANO_GALLERY_SCALE"), QString::fromLatin1(scale));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child gets the same --gallery root on its command line; the inherited scale variable
    // sends it down the child branch above.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gallery"), root});
    // The wait is 120000 ms, two minutes. A timeout, a crash or a non-zero exit code each count as
    // one failed scale, and the next scale still runs.
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
      std::fprintf(stderr, "gallery: scale %s failed\n", scale);
      ++failures;
    }
  }
  // The index is written even when some scales failed, so their images appear as broken links.
  WriteIndex(root, AllGalleryItems());
  std::printf("gallery: %s/index.html\n", qPrintable(root));
  return failures == 0 ? 0 : 1;
}

}  // namespace veltrano::ui
