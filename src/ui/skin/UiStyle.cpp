#include "ui/skin/UiStyle.h"

#include <QFontDatabase>
#include <mutex>
#include <set>

#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"

namespace veltrano::ui {

namespace {

QString FamilyFor(FontFace face) {
  // Windows face names do not exist here: Latin texts use Liberation Sans (metrics close to the
  // Windows dialog font), Chinese texts WenQuanYi Micro Hei. Qt falls back per glyph anyway.
  switch (face) {
    case FontFace::kDialog:
      return QStringLiteral("Liberation Sans");
    default:
      return QStringLiteral("WenQuanYi Micro Hei");
  }
}

}  // namespace

QFont UiFont(FontFace face, int pixel_height, bool bold) {
  QFont font(FamilyFor(face));
  font.setPixelSize(pixel_height > 0 ? pixel_height : 12);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QFont DialogFont(int en_height, int zh_height) {
  return ChineseUi() ? UiFont(FontFace::kYaHei, zh_height) : UiFont(FontFace::kDialog, en_height);
}

bool ChineseUi() { return UiLanguage() == kLangChineseSimplified; }

QString UiText(uint32_t id) {
  if (auto text = LoadNumberedText(id)) return QString::fromStdString(*text);
  static std::mutex mutex;
  static std::set<uint32_t> reported;
  std::lock_guard lock(mutex);
  if (reported.insert(id).second) WriteLogF(kLogError, "Missing numbered text %u", {id});
  return {};
}

}  // namespace veltrano::ui
