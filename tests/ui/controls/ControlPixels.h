// Pixel checks shared by the control tests: colour distance, the strongest colour in an area
// (a fully covered glyph pixel) and a window that holds the keyboard focus.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <ostream>
#include <string>

// Readable colours in assertion messages.
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << "rgb(" << c.red() << "," << c.green() << "," << c.blue() << ")";
}

namespace veltrano::testing {

inline int ColourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

inline std::string Rgb(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

// The pixel of `area` (device pixels) farthest from `background`: on text, a pixel the glyph
// covers fully, i.e. the text colour itself.
inline QColor StrongestColour(const QImage& image, const QRect& area, const QColor& background) {
  QColor best = background;
  int best_distance = -1;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int d = ColourDistance(c, background);
      if (d > best_distance) {
        best_distance = d;
        best = c;
      }
    }
  return best;
}

// Shows `window` and makes it the active window, so focus and key events reach its children.
inline bool ShowActive(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, 2000);
}

}  // namespace veltrano::testing
