// The client's push button: flat state colours or a gradient, rounded corners, a bottom line,
// an icon per state, a badge dot and a hover text. The owning window sets the fields directly
// and repaints. Space does not click it; Enter clicks it once the user moved to it with Tab, and
// is the dialog's business otherwise.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QVector>

#include "ui/skin/ButtonFocus.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

class CImageButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Drawing states: also the index into the icons.
  enum State { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

  explicit CImageButton(QWidget* parent = nullptr, int command_id = 0);
  CImageButton(const QString& caption, QWidget* parent, int command_id);

  int commandId() const { return command_id_; }

  // Icons are sized `width` x `height` independent pixels; unless keep_geometry the button also
  // takes the rectangle (SetRect) or the size (SetSize). Both drop the icons added before.
  void SetRect(const QRect& rect);
  void SetSize(int width, int height);
  // Numbered picture `id` appended as the next state's icon / put in place of icon 0.
  // CNrdException when the picture is missing.
  void AddIcon(int id);
  void replaceIcon(int id);
  void AddIconImage(const QImage& image);
  int IconCount() const { return icons_.size(); }

  // The state the next paint uses (for the owner and for tests).
  State DrawingState() const;
  // Which icon that state shows, -1 for none.
  int IconIndexFor(State state) const;
  bool Hovering() const { return hovering_; }

  // Colours and flags, set by the owner (kUnset: show the parent's background in that state).
  QColor border_color = colors::kUnset;
  QColor normal_color = colors::kUnset;
  QColor pressed_color = colors::kUnset;
  QColor hover_color = colors::kUnset;
  QColor text_color{18, 0, 0};
  QColor disabled_color = colors::kUnset;
  QColor bottom_line_color = colors::kUnset;
  QColor badge_color{0xFF, 0xB4, 0x1F};
  QColor gradient_start{0, 0, 0};
  QColor gradient_end{0, 0, 0};
  QColor bottom_gradient_start{0, 0, 0};
  QColor bottom_gradient_end{0, 0, 0};
  QSize image_size{0, 0};
  QPoint image_position{0, 0};
  bool gradient_fill = false;
  bool keep_geometry = false;
  bool custom_text_color = false;
  bool rounded = false;
  bool draw_images = true;
  bool forced_pressed_look = false;
  bool center_text = true;
  bool right_align_text = false;
  bool bottom_line_mode = false;
  bool hand_cursor = true;
  bool bottom_line_gradient = false;
  bool gradient_when_disabled = false;
  bool multi_line = false;
  QPoint text_offset{0, 0};
  int corner_diameter = 8;
  int bottom_line_height = 2;
  int badge_diameter = 5;
  int badge_margin = 2;
  bool badge_shown = false;
  QString hover_text;

  // The common looks, as the dialogs give them.
  void ApplyPrimaryLook(int corner = 5);
  void ApplyDisabledPrimaryLook();
  void ApplySecondaryLook(const QColor& text = colors::kDarkText,
                          const QColor& border = QColor(237, 238, 238), int corner = 6);

 signals:
  void commandTriggered(int command_id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  // Fill, icon and badge, caption, focus rectangle, outline and bottom line.
  void PaintButton(QPainter& painter);

 private:
  void ResetIcons(const QSize& size);

  int command_id_ = 0;
  QVector<QPixmap> icons_;
  bool hovering_ = false;
  ButtonFocus focus_;
};

}  // namespace veltrano::ui
