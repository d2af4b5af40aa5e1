/*
 * Turns the manifest text into picture entries and each entry into the PNG files it makes.
 * ParsePictureManifest reads each non-blank line not starting with '#' as KIND TARGET SOURCE SIZE,
 * then key=value replacements, checks the target by kind, and stops at the first bad line.
 * PictureEntry::Outputs expands an entry: "id" gives one file, "ids" one numbered file per scale
 * set, and "res" or "header" one named file per set with that set's suffix.
 */
#include "ui/skin/PictureManifest.h"

#include <QRegularExpression>
#include <cmath>

namespace veltrano::ui {

namespace {

// The scale of each picture set, by index; the two suffix tables below line up with it and differ
// only for sets 1 and 3.
constexpr double kScales[5] = {1.0, 1.5, 2.0, 2.5, 3.0};
const char* const kSuffixes[5] = {"", "15", "2x", "25", "3x"};
const char* const kHeaderSuffixes[5] = {"", "15x", "2x", "25x", "3x"};

// Rounds half away from zero: a 15 x 15 entry at scale 1.5 gives 23 x 23.
QSize Scaled(const QSize& size, double scale) {
  return QSize(static_cast<int>(std::lround(size.width() * scale)),
               static_cast<int>(std::lround(size.height() * scale)));
}

}  // namespace

QList<PictureOutput> PictureEntry::Outputs() const {
  QList<PictureOutput> outputs;
  if (kind == QLatin1String("id")) {
    outputs.append({QStringLiteral("pictures/%1.png").arg(target), size});
  } else if (kind == QLatin1String("ids")) {
    // The parser accepts exactly five ids, and the bound of 5 keeps kScales in range for anything
    // else. Example: 16x16 with "334,335,336,459,460" gives pictures/334.png at 16 x 16 through
    // pictures/460.png at 48 x 48.
    const QStringList ids = target.split(',');
    for (int i = 0; i < ids.size() && i < 5; ++i)
      outputs.append({QStringLiteral("pictures/%1.png").arg(ids[i]), Scaled(size, kScales[i])});
  } else {
    // Reached for "res" and "header". Target "loadingsso" at 20x20 gives res/loadingsso.png at 20
    // x 20 through res/loadingsso3x.png at 60 x 60. A header entry names set 1 "15x" instead of
    // "15".
    const bool header = kind == QLatin1String("header");
    for (int i = 0; i < 5; ++i)
      outputs.append({QStringLiteral("res/%1%2.png")
                          .arg(target, QLatin1String(header ? kHeaderSuffixes[i] : kSuffixes[i])),
                      Scaled(size, kScales[i])});
  }
  return outputs;
}

bool ParsePictureManifest(const QString& text, QList<PictureEntry>* entries, QString* error) {
  static const QRegularExpression kSize(QStringLiteral("^(\\d+)x(\\d+)$"));
  static const QRegularExpression kIds(QStringLiteral("^\\d+(,\\d+){4}$"));
  static const QRegularExpression kId(QStringLiteral("^\\d+$"));
  static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_-]+$"));
  // The SVG renderer draws an 8-digit colour as black: transparency needs its own opacity key.
  static const QRegularExpression kColorWithAlpha(QStringLiteral("^#[0-9A-Fa-f]{8}$"));
  const QStringList lines = text.split('\n');
  for (int n = 0; n < lines.size(); ++n) {
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
    auto fail = [&](const QString& why) {
      if (error) *error = QStringLiteral("line %1: %2").arg(n + 1).arg(why);
      return false;
    };
    if (fields.size() < 4) return fail(QStringLiteral("needs KIND TARGET SOURCE SIZE"));
    PictureEntry entry;
    entry.kind = fields[0];
    entry.target = fields[1];
    entry.source = fields[2];
    entry.line = n + 1;
    const auto size = kSize.match(fields[3]);
    if (!size.hasMatch()) return fail(QStringLiteral("bad size ") + fields[3]);
    entry.size = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    if (entry.kind == QLatin1String("id")) {
      if (!kId.match(entry.target).hasMatch()) return fail(QStringLiteral("bad id"));
    } else if (entry.kind == QLatin1String("ids")) {
      if (!kIds.match(entry.target).hasMatch()) return fail(QStringLiteral("needs five ids"));
    } else if (entry.kind == QLatin1String("res") || entry.kind == QLatin1String("header")) {
      if (!kName.match(entry.target).hasMatch()) return fail(QStringLiteral("bad name"));
    } else {
      return fail(QStringLiteral("unknown kind ") + entry.kind);
    }
    if (!entry.source.endsWith(QLatin1String(".svg")) || entry.source.contains('/'))
      return fail(QStringLiteral("source must be an SVG file name"));
    for (int i = 4; i < fields.size(); ++i) {
      const int eq = fields[i].indexOf('=');
      // Rejects a field with no '=' or with an empty key. An empty value is allowed, and a
      // repeated key keeps its last value.
      if (eq <= 0) return fail(QStringLiteral("bad replacement ") + fields[i]);
      if (kColorWithAlpha.match(fields[i].mid(eq + 1)).hasMatch())
        return fail(QStringLiteral("colour with alpha (use an opacity key) ") + fields[i]);
      entry.replacements.insert(fields[i].left(eq), fields[i].mid(eq + 1));
    }
    // Entries from lines before a failing line stay appended. `entries` must not be null; `error`
    // may be.
    entries->append(entry);
  }
  return true;
}

}  // namespace veltrano::ui
