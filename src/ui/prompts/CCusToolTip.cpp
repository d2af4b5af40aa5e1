/*
 * Draws the hint bubble. The constructor wraps the text, sizes the widget to the text plus
 * padding, builds one path from a rounded body and a downward tail, and moves the widget so the
 * tail's tip is at the anchor. Open() puts the bubble in the page's PromptSlot and refuses to open
 * while the slot holds a bubble; Close() and the destructor clear the slot. paintEvent fills and
 * frames the path, then draws the text.
 */
#include "ui/prompts/CCusToolTip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/controls/ControlAccessibility.h"
#include "ui/prompts/PromptAccessibility.h"
#include "ui/prompts/PromptSlot.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr char kSlot[] = "veltrano-hint-bubble";

// Device pixels: the wrapping width, the body's corner and the line under the tail.
constexpr double kWrapWidth = 222;
constexpr double kCornerRadius = 2.5;
// Independent pixels: padding around the text, the tail's height and half width.
constexpr double kPadX = 25;
constexpr double kPadY = 28;
constexpr double kTextTop = 9;
constexpr double kTailHeight = 8;
constexpr double kTailHalfWidth = 10;

// The text is drawn in plain red.
const QColor kTextColor{255, 0, 0};

bool IsAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  // Only ASCII letters and digits count as word characters, so a space, a punctuation mark or a
  // CJK character each offer a break.
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

}  // namespace

QString CCusToolTip::WrapText(const QString& text, double limit,
                              const std::function<double(const QString&)>& width) {
  QStringList lines;
  QString rest = text;
  while (!rest.isEmpty()) {
    // If the whole rest fits, it becomes the last line.
    if (width(rest) <= limit) {
      lines.push_back(rest);
      break;
    }
    int cut = 0;
    // The loop scans from the end for the longest fitting beginning. For example, with "ab cd" and
    // room for "ab" only, k = 2 (the space) gives the line "ab" and the rest "cd". Because k stops
    // at 1, every line keeps at least one character.
    for (int k = static_cast<int>(rest.size()) - 1; k >= 1; --k) {
      if (!IsAsciiAlnum(rest.at(k)) && width(rest.left(k)) <= limit) {
        cut = k;
        break;
      }
    }
    if (cut == 0) {  // one long word: it stays whole
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.left(cut));
    // The space broken at would indent the next line: it is dropped; other characters stay.
    rest = rest.mid(rest.at(cut) == QLatin1Char(' ') ? cut + 1 : cut);
  }
  QString wrapped = lines.join(QLatin1Char('\n'));
  // A newline that ends the joined text is removed, so the bubble has no empty last line.
  if (wrapped.endsWith(QLatin1Char('\n'))) wrapped.chop(1);
  return wrapped;
}

CCusToolTip::CCusToolTip(const QString& text, QPoint anchor, QWidget* parent, QWidget* page)
    : QWidget(parent), page_(page) {
  // Accessibility is registered here so AnnounceAlert in Open() can reach the bubble.
  RegisterPromptAccessibility();
  setObjectName(QStringLiteral("hint-bubble"));
  // The pointer stays with the control the bubble explains.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  const double scale = devicePixelRatioF();
  const double px = 1.0 / scale;
  setFont(DialogFont(13, 17));
  const QFontMetricsF metrics(font());
  // The 222 device-pixel limit is converted to independent pixels; at scale 2 it is 111.
  wrapped_ = WrapText(text, kWrapWidth * px,
                      [&metrics](const QString& line) { return metrics.horizontalAdvance(line); });
  const QSizeF text_size = metrics.size(Qt::TextExpandTabs, wrapped_);
  const int w = static_cast<int>(std::ceil(text_size.width()));
  const int h = static_cast<int>(std::ceil(text_size.height()));
  // For example, text 100 by 17 gives a bubble 125 by 45, with the text at (12.5, 9).
  const int bubble_width = w + static_cast<int>(kPadX);
  const int bubble_height = h + static_cast<int>(kPadY);
  resize(bubble_width, bubble_height);
  text_rect_ = QRectF(kPadX / 2, kTextTop, w, h);

  // The body ends above the tail. In the example above, 45 - 8 = 37.
  const double body_bottom = bubble_height - kTailHeight;
  shape_ = QPainterPath();
  shape_.addRoundedRect(QRectF(0, 0, bubble_width, body_bottom), kCornerRadius * px,
                        kCornerRadius * px);
  const double middle = bubble_width / 2;
  QPainterPath tail;
  tail.moveTo(middle, bubble_height);
  // The tail's base rises one device pixel into the body, so the union of the two shapes has no
  // seam.
  tail.lineTo(middle - kTailHalfWidth, body_bottom - px);
  tail.lineTo(middle + kTailHalfWidth, body_bottom - px);
  tail.closeSubpath();
  shape_ = shape_.united(tail);

  tail_tip_ = QPoint(bubble_width / 2, bubble_height);
  // For example, an anchor of (300, 200) with a tip at (62, 45) places the bubble at (238, 155).
  move(anchor - tail_tip_);
}

CCusToolTip::~CCusToolTip() {
  if (page_) PromptSlot::Clear(page_, kSlot, this);
}

CCusToolTip* CCusToolTip::Open(const QString& text, QPoint anchor, QWidget* parent, QWidget* page) {
  // Null is returned without making a bubble when there is no parent or page, or when the page
  // already shows a bubble.
  if (!parent || !page || Current(page)) return nullptr;
  auto* bubble = new CCusToolTip(text, anchor, parent, page);
  PromptSlot::Put(page, kSlot, bubble);
  bubble->show();
  bubble->raise();
  AnnounceAlert(bubble);
  return bubble;
}

CCusToolTip* CCusToolTip::Current(const QWidget* page) {
  return qobject_cast<CCusToolTip*>(PromptSlot::Get(page, kSlot));
}

void CCusToolTip::Close(QWidget* page) {
  CCusToolTip* bubble = Current(page);
  if (!bubble) return;
  // The slot is emptied before the deferred delete, so Current() returns null at once and a new
  // bubble can open.
  PromptSlot::Clear(page, kSlot, bubble);
  bubble->hide();
  bubble->deleteLater();
}

void CCusToolTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double px = 1.0 / devicePixelRatioF();
  // The fill and the frame both use the united path, so the tail is framed together with the body.
  painter.fillPath(shape_, Qt::white);
  // A 1-pixel frame just inside the shape: a 2-pixel stroke clipped to it.
  painter.save();
  painter.setClipPath(shape_);
  painter.strokePath(shape_, QPen(colors::kFrame, 2 * px));
  painter.restore();
  painter.setPen(kTextColor);
  painter.setFont(font());
  // TextDontClip stops glyphs that overhang the rounded-up text rectangle from being cut off.
  painter.drawText(text_rect_, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, wrapped_);
}

}  // namespace veltrano::ui
