// The base of every window: frameless, drawn by the program (background style, 1-pixel frame,
// rounded region), its own caption buttons, pictures picked by the display scale, and dragging
// by any point of the background.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QVector>
#include <cstdint>

namespace veltrano::ui {

class CCaptionButton;

// Background styles.
enum SkinStyle : int {
  kSkinMain = 0,    // light, teal panel on the left (main window)
  kSkinHeader = 1,  // header picture (login window)
  kSkinForm = 2,    // white: message and form dialogs
  kSkinFixed = 3,   // white, cannot be dragged
  kSkinPlain = 4,   // white
};

// Caption buttons and the window icon.
enum CaptionButtonFlags : uint32_t {
  kCaptionClose = 1,
  kCaptionMinimize = 2,
  kCaptionSettings = 8,
  kCaptionWindowIcon = 16,
  kCaptionCloseSecond = 256,
  kCaptionCloseSmall = 4096,
};

// Commands of the caption buttons.
constexpr int kCommandCancel = 2;
constexpr int kCommandMinimize = 46023;
constexpr int kCommandSettings = 46024;

class CSkinDialog : public QDialog {
  Q_OBJECT

 public:
  // A top-level window unless `child` (message bars live inside their owner).
  CSkinDialog(int template_id, int skin_style, uint32_t caption_flags, QWidget* parent,
              bool child = false);
  ~CSkinDialog() override;

  int templateId() const { return template_id_; }
  int skinStyle() const { return skin_style_; }
  uint32_t captionFlags() const { return caption_flags_; }
  double xScale() const { return x_scale_; }
  double yScale() const { return y_scale_; }
  int scaleIndex() const;

  // The caption button of `command` (kCommandCancel, kCommandMinimize, kCommandSettings).
  CCaptionButton* CaptionButton(int command) const;
  // Centre of the gap after the minimise button in style 0 (the main window puts a badge there).
  QPoint MinimizeGapCentre() const { return minimize_gap_centre_; }

  // Whether pressing the background drags the window (style 3, message bars, panels: no).
  void SetDraggable(bool draggable) { draggable_ = draggable; }
  bool Draggable() const { return draggable_ && skin_style_ != kSkinFixed; }

  // Measures the scale, builds the caption buttons and the region, loads the header picture.
  // Runs once on the first show; windows that place controls by scale call it earlier.
  // Returns false when a picture is missing (logged; the window still shows).
  bool InitSkin();
  bool SkinInitialised() const { return skin_initialised_; }

 signals:
  void commandTriggered(int command_id);

 protected:
  // Caption-button commands: minimise, Cancel (reject), and the rest as commandTriggered.
  virtual void OnCommand(int command_id);
  // Derived windows draw over the skin here (after the background, frame and style picture).
  virtual void PaintForeground(QPainter& painter) {}

  void showEvent(QShowEvent* event) override;
  // Tab and Shift+Tab go through the controls in the order the window shows them.
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void BuildCaptionButtons();
  void UpdateRegion();
  void PaintSkin(QPainter& painter);

  int template_id_;
  int skin_style_;
  uint32_t caption_flags_;
  double x_scale_ = 1.0;
  double y_scale_ = 1.0;
  bool skin_initialised_ = false;
  bool draggable_ = true;
  QVector<CCaptionButton*> caption_buttons_;
  QPoint minimize_gap_centre_;
  QImage header_image_;
  QPixmap window_icon_;
  QPixmap canvas_;  // the background, rebuilt when the size changes
  QPoint drag_offset_;
  bool dragging_ = false;
};

}  // namespace veltrano::ui
