// Display scale → which of the five picture sets and which caption-button class a window uses.
#pragma once

#include <QString>

namespace veltrano::ui {

// 0-4 from a scale (device pixels per independent pixel): below 1.4 → 0, below 1.9 → 1,
// below 2.4 → 2, below 2.9 → 3, else 4. Negative scales count as small.
int ScaleIndex(double scale);

// The file-name suffix of a picture set: "", "15", "2x", "25", "3x"; header pictures use
// "15x" and "25x" for sets 1 and 3.
QString ScaleSuffix(int scale_index, bool header_picture = false);

// Caption buttons come in three size classes; the class also scales the 16 x 16 button.
struct CaptionButtonClass {
  int size_class = 0;  // 0, 1, 2: which icon IDs
  double factor = 1.0;
};
// Style 2 windows (message and form dialogs) grow their buttons a little less.
CaptionButtonClass CaptionButtonClassFor(int scale_index, int skin_style);

}  // namespace veltrano::ui
