// The look every window shares: the colours, the fonts by language, the numbered texts.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

namespace veltrano::ui {

namespace colors {
inline const QColor kLightBackground{245, 250, 255};
inline const QColor kFrame{212, 223, 235};
inline const QColor kAccent{0, 211, 203};
inline const QColor kPrimaryStart{0, 211, 203};  // ARGB 0xFF00D3CB
inline const QColor kPrimaryEnd{0, 212, 204};    // ARGB 0xFF00D4CC
inline const QColor kDisabledPrimary{0x7F, 0xE9, 0xE5};
inline const QColor kDisabledLogin{235, 243, 249};
inline const QColor kDarkText{53, 64, 82};
inline const QColor kCueText{192, 192, 192};
inline const QColor kError{255, 85, 85};
inline const QColor kWarning{255, 180, 31};
inline const QColor kSuccess{110, 188, 102};
inline const QColor kInactiveGrey{182, 182, 182};
inline const QColor kDingTalkOutline{58, 162, 235};
// The unset marker of a button colour: the button shows its parent's background.
inline const QColor kUnset{255, 0, 255};
}  // namespace colors

// Faces the dialogs ask for by their Windows names; each maps to the nearest installed face.
enum class FontFace {
  kDialog,        // the dialog font (English texts)
  kYaHei,         // "Microsoft YaHei UI" (Chinese texts of most dialogs)
  kSimSun,        // "宋体"
  kWeiRuanYaHei,  // "微软雅黑"
  kHeiTi,         // "黑体"
};

// A font of `pixel_height` device-independent pixels (the dialogs' "N x scale").
QFont UiFont(FontFace face, int pixel_height, bool bold = false);
// The usual choice of a dialog: with Chinese texts "Microsoft YaHei UI" at `zh_height`, else the
// dialog font at `en_height`.
QFont DialogFont(int en_height, int zh_height);

// True when the user-interface language is simplified Chinese (2052).
bool ChineseUi();

// Numbered text `id` in the user-interface language; an empty text (and a logged error) when
// the table lacks it.
QString UiText(uint32_t id);

}  // namespace veltrano::ui
