/*
 * Implements a line edit that paints its own rounded frame and icon and keeps a cue text in the
 * edit while it is empty and unfocused. cue_shown_ is the shared state. focusInEvent clears the
 * cue text, and focusOutEvent puts it back when the edit is empty. OnTextChanged runs on every
 * text change, these included: it drops the cue state once other text appears, restores the
 * password echo mode and emits the change messages. The owner sets the public fields and calls
 * Refresh, which recomputes the text margins, then the colours, then repaints; resizeEvent repeats
 * the margin step.
 */
#include "ui/controls/CImageEdit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/ControlAccessibility.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

CImageEdit::CImageEdit(QWidget* parent, int control_id)
    : QLineEdit(parent), control_id_(control_id) {
  RegisterControlAccessibility();
  // The native frame is off because paintEvent draws the frame itself.
  setFrame(false);
  // Mouse tracking delivers mouseMoveEvent without a button held, so the cursor can change over
  // the icon.
  setMouseTracking(true);
  connect(this, &QLineEdit::textChanged, this, &CImageEdit::OnTextChanged);
  Refresh();
}

void CImageEdit::SetCueText(const QString& cue) {
  cue_text_ = cue;
  // Text the user typed stays; only an edit that shows its cue shows the new one.
  if (cue_shown_ && !hasFocus()) setText(cue);
  update();
}

void CImageEdit::SetPasswordEdit(bool password) {
  password_edit_ = password;
  // Only a password edit whose cue is hidden uses the saved echo mode; while the cue shows, and
  // for a non-password edit, the text is echoed normally.
  setEchoMode(password && !cue_shown_ ? saved_echo_mode_ : QLineEdit::Normal);
}

void CImageEdit::SetIcons(int normal_id, int active_id) {
  SetIconImages(CImageResource::Load(normal_id), CImageResource::Load(active_id));
}

void CImageEdit::SetIcons(const int (&normal_ids)[5], const int (&active_ids)[5]) {
  // LoadScaled picks from each five-id family by devicePixelRatioF; both overloads end in
  // SetIconImages, which converts for the scale and calls Refresh.
  SetIconImages(CImageResource::LoadScaled(normal_ids, devicePixelRatioF()),
                CImageResource::LoadScaled(active_ids, devicePixelRatioF()));
}

void CImageEdit::SetIconImages(const QImage& normal, const QImage& active) {
  normal_icon_ = CImageResource::ForScale(normal, devicePixelRatioF());
  active_icon_ = CImageResource::ForScale(active, devicePixelRatioF());
  Refresh();
}

void CImageEdit::Refresh() {
  UpdateTextArea();
  UpdateColours();
  update();
}

bool CImageEdit::IconVisible() const {
  // All four conditions must hold; an icon_size with zero width or height hides the icon even with
  // pictures loaded.
  return icon_present && show_icon && !normal_icon_.isNull() && !icon_size.isEmpty();
}

void CImageEdit::UpdateTextArea() {
  // Example: height 30 with a 16 x 16 icon gives a margin of 7 and room of 16 + 14 = 30. A left
  // icon makes the text margins 30 left and 8 right; a right icon makes them 8 and 38.
  const int icon_margin = (height() - icon_size.height()) / 2;
  const int icon_room = IconVisible() ? icon_size.width() + 2 * icon_margin : 0;
  const int left = IconVisible() && !icon_right ? icon_room : text_margin;
  const int right = text_margin + (IconVisible() && icon_right ? icon_room : 0);
  setTextMargins(left, 0, right, 0);
  // icon_rect_ is kept only for a right-hand icon, the only one that is hit tested.
  icon_rect_ = IconVisible() && icon_right ? IconTarget() : QRect();
}

QRect CImageEdit::IconTarget() const {
  // The vertical margin is reused horizontally, so the icon sits in a square slot: at width 200
  // and height 30 a right icon lands at (177, 7).
  const int margin = (height() - icon_size.height()) / 2;
  return icon_right ? QRect(QPoint(width() - icon_size.width() - margin, margin), icon_size)
                    : QRect(QPoint(margin, margin), icon_size);
}

void CImageEdit::UpdateColours() {
  QPalette colours = palette();
  colours.setColor(QPalette::Text, cue_shown_ ? colors::kCueText : text_color);
  colours.setColor(QPalette::Base, Qt::transparent);  // the frame paints the background
  setPalette(colours);
}

void CImageEdit::OnTextChanged(const QString& text) {
  if (cue_shown_) {
    // The cue must be readable, so a password edit shows it in clear.
    if (password_edit_) setEchoMode(QLineEdit::Normal);
    // Empty text or text equal to the cue keeps the cue state. The focus handlers' setText calls
    // (empty on focus in, the cue on focus out) therefore never end it; only other text does.
    if (!text.isEmpty() && text != cue_text_) {
      cue_shown_ = false;
      if (password_edit_) setEchoMode(saved_echo_mode_);
    }
  }
  UpdateColours();
  update();
  // Both messages go out on every change, including the focus handlers' own setText calls, so
  // putting back a non-empty cue also sends kInputHasText.
  emit messagePosted(password_edit_ ? kMsgPasswordChanged : kMsgTextChanged, 0, 0);
  emit messagePosted(kMsgInput, static_cast<quint64>(control_id_),
                     text.isEmpty() ? kInputEmptied : kInputHasText);
}

void CImageEdit::focusInEvent(QFocusEvent* event) {
  if (cue_shown_) setText(QString());  // colours stay those of the cue until the user types
  update();
  QLineEdit::focusInEvent(event);
}

void CImageEdit::focusOutEvent(QFocusEvent* event) {
  if (text().isEmpty()) {
    // cue_shown_ is set before setText, so OnTextChanged sees the cue state and keeps it; the
    // colours are then applied here directly as well.
    cue_shown_ = true;
    setText(cue_text_);
    UpdateColours();
  } else {
    cue_shown_ = false;
  }
  update();
  QLineEdit::focusOutEvent(event);
}

void CImageEdit::keyPressEvent(QKeyEvent* event) {
  // The test runs before QLineEdit handles the key, so it sees the text from before the key press.
  if (event->key() == Qt::Key_Backspace && text().isEmpty())
    emit messagePosted(kMsgInput, static_cast<quint64>(control_id_), kInputBackspaceEmpty);
  QLineEdit::keyPressEvent(event);
}

bool CImageEdit::OverClickableIcon(const QPointF& pos) const {
  // Only a right-hand, clickable, visible icon counts; the position is rounded to a whole point
  // before it is tested against icon_rect_.
  return icon_clickable && icon_right && IconVisible() && icon_rect_.contains(pos.toPoint());
}

void CImageEdit::mousePressEvent(QMouseEvent* event) {
  if (OverClickableIcon(event->position())) {
    // The icon is not text: no caret moves there.
    if (event->button() == Qt::LeftButton)
      emit messagePosted(kMsgIconClicked, static_cast<quint64>(control_id_), 0);
    // Any button over the icon is accepted and never reaches QLineEdit, so the caret and selection
    // stay put; only the left button emits kMsgIconClicked.
    event->accept();
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void CImageEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  // Double clicks on the icon are swallowed too, so they never reach QLineEdit's own double-click
  // handling.
  if (OverClickableIcon(event->position())) {
    event->accept();
    return;
  }
  QLineEdit::mouseDoubleClickEvent(event);
}

void CImageEdit::mouseMoveEvent(QMouseEvent* event) {
  setCursor(OverClickableIcon(event->position()) ? Qt::ArrowCursor : Qt::IBeamCursor);
  QLineEdit::mouseMoveEvent(event);
}

void CImageEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // The margins depend on height() through the icon margin, so they are recomputed after every
  // resize.
  UpdateTextArea();
}

void CImageEdit::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Frame lines are one device pixel wide and sit on device pixel rows 0 (outer) and 1 (inner).
    const qreal px = 1.0 / devicePixelRatioF();
    // Example at scale 2: px is 0.5, the outer rect is inset by 0.25 and the inner by 0.75, the
    // centres of device rows 0 and 1; corner_diameter 7 gives a radius of 1.75 independent pixels.
    const QRectF outer = QRectF(rect()).adjusted(px / 2, px / 2, -px / 2, -px / 2);
    const QRectF inner = QRectF(rect()).adjusted(1.5 * px, 1.5 * px, -1.5 * px, -1.5 * px);
    const qreal radius = corner_diameter * px / 2;
    QPen pen;
    // A cosmetic pen of width 1 stays one device pixel wide at any scale.
    pen.setCosmetic(true);
    pen.setWidth(1);
    // An unfocused edit holding typed text keeps the non-plain frame unless plain_when_unfocused
    // is set.
    const bool plain = !hasFocus() && (cue_shown_ || plain_when_unfocused);
    if (plain) {
      pen.setColor(background_color);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      // In the plain state the outer row is drawn in the background colour, so only the inner
      // border_color line stands out.
      painter.drawRoundedRect(outer, radius, radius);
      pen.setColor(border_color);
    } else {
      if (double_frame) {
        pen.setColor(frame_pen_color);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer, radius, radius);
      }
      // The non-plain inner line uses focus_color when focus_color_frame is set, otherwise
      // frame_pen_color.
      pen.setColor(focus_color_frame ? focus_color : frame_pen_color);
    }
    painter.setPen(pen);
    painter.setBrush(background_color);
    // The inner rect is also filled with background_color, which shows under the text because Base
    // is transparent.
    painter.drawRoundedRect(inner, radius, radius);

    if (IconVisible()) {
      // A plain frame takes the normal icon and a non-plain one the active icon, falling back to
      // the normal icon when the active one is null.
      const QPixmap& icon = plain ? normal_icon_ : active_icon_;
      const QRect target = IconTarget();
      // icon_rect_ is refreshed on each paint for a right-hand icon, so hit testing matches what
      // was drawn.
      if (icon_right) icon_rect_ = target;
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawPixmap(target, icon.isNull() ? normal_icon_ : icon);
    }
  }
  // The painter has closed with its scope before QLineEdit paints the text over the frame.
  QLineEdit::paintEvent(event);
}

}  // namespace veltrano::ui
