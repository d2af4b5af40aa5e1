/*
 * Maps a display scale to a picture-set index, then derives the file suffix and the caption-button
 * class from that index.
 */
#include "ui/skin/ScaleIndex.h"

namespace veltrano::ui {

int ScaleIndex(double scale) {
  // The thresholds sit between the sets' scales: 1.25 gives 0, 1.5 gives 1 and 2.5 gives 3.
  if (scale < 1.4) return 0;
  if (scale < 1.9) return 1;
  if (scale < 2.4) return 2;
  if (scale < 2.9) return 3;
  return 4;
}

QString ScaleSuffix(int scale_index, bool header_picture) {
  switch (scale_index) {
    case 1:
      return header_picture ? QStringLiteral("15x") : QStringLiteral("15");
    case 2:
      return QStringLiteral("2x");
    case 3:
      return header_picture ? QStringLiteral("25x") : QStringLiteral("25");
    case 4:
      return QStringLiteral("3x");
    default:
      return {};
  }
}

CaptionButtonClass CaptionButtonClassFor(int scale_index, int skin_style) {
  // Every index from 2 up shares class 2.
  if (scale_index <= 0) return {0, 1.0};
  if (scale_index == 1) return {1, skin_style == 2 ? 1.0 : 1.125};
  return {2, skin_style == 2 ? 1.4 : 1.5};
}

}  // namespace veltrano::ui
