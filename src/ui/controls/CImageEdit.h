// The client's single-line edit: a cue text shown in grey while the edit is empty and
// unfocused, a rounded frame that turns to the focus colour, an optional icon on the left or the
// right (the right one can be clickable), and change notifications to the owning window.
//
// Notifications are the window messages the dialogs were written against, emitted as
// messagePosted(message, wparam, lparam):
//   1041 (WM_USER+17), 0, 0        the text of an edit that is not a password edit changed
//   1042 (WM_USER+18), 0, 0        the text of a password edit changed
//   1044 (WM_USER+20), id, 1       after every change that leaves text in the edit
//   1044 (WM_USER+20), id, 3       after every change that leaves the edit empty
//   1044 (WM_USER+20), id, 2       Backspace pressed in an empty edit (before the key is handled)
//   1055 (WM_USER+31), id, 0       left click on the clickable right-hand icon
// `id` is the control ID given at construction. The signal is emitted at once; an owner that
// wants the posted order connects it with Qt::QueuedConnection.
//
// While the cue shows, the cue is the edit's text (CueShown() tells the owner to ignore it) and a
// password edit shows it in clear. Lengths are independent pixels except where noted.
#pragma once

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <cstdint>

namespace veltrano::ui {

// The edits' icons: five-set families (scale sets 1, 1.5, 2, 2.5, 3) of 16 x 16 pictures, grey
// for the plain frame and teal for the focus frame.
namespace edit_icons {
inline constexpr int kUser[5] = {5101, 5102, 5103, 5104, 5105};
inline constexpr int kUserActive[5] = {5106, 5107, 5108, 5109, 5110};
inline constexpr int kLock[5] = {5111, 5112, 5113, 5114, 5115};
inline constexpr int kLockActive[5] = {5116, 5117, 5118, 5119, 5120};
inline constexpr int kCustomer[5] = {5121, 5122, 5123, 5124, 5125};
inline constexpr int kCustomerActive[5] = {5126, 5127, 5128, 5129, 5130};
inline constexpr int kEye[5] = {5131, 5132, 5133, 5134, 5135};
inline constexpr int kEyeActive[5] = {5136, 5137, 5138, 5139, 5140};
}  // namespace edit_icons

class CImageEdit : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr uint32_t kMsgTextChanged = 1024 + 17;
  static constexpr uint32_t kMsgPasswordChanged = 1024 + 18;
  static constexpr uint32_t kMsgInput = 1024 + 20;
  static constexpr uint32_t kMsgIconClicked = 1024 + 31;
  // lParam of kMsgInput.
  static constexpr int64_t kInputHasText = 1;
  static constexpr int64_t kInputBackspaceEmpty = 2;
  static constexpr int64_t kInputEmptied = 3;

  explicit CImageEdit(QWidget* parent = nullptr, int control_id = 0);

  int controlId() const { return control_id_; }

  // Stores the cue and shows it when the edit shows its cue.
  void SetCueText(const QString& cue);
  QString CueText() const { return cue_text_; }
  bool CueShown() const { return cue_shown_; }

  // A password edit hides its text with the password character, except while the cue shows.
  void SetPasswordEdit(bool password);
  bool PasswordEdit() const { return password_edit_; }

  // The icons: normal (plain frame) and active (focus frame). Numbered pictures; CNrdException
  // when one is missing.
  void SetIcons(int normal_id, int active_id);
  // The same from five-set families, by the edit's scale.
  void SetIcons(const int (&normal_ids)[5], const int (&active_ids)[5]);
  void SetIconImages(const QImage& normal, const QImage& active);
  // Where the right-hand icon is drawn (empty without one), for hit testing.
  QRect IconRect() const { return icon_rect_; }

  // Fields the owner sets; call Refresh() afterwards.
  bool icon_present = true;
  bool icon_right = false;
  bool icon_clickable = false;
  bool double_frame = true;
  bool focus_color_frame = true;
  bool plain_when_unfocused = false;
  bool show_icon = true;
  QColor background_color{245, 250, 255};
  QColor border_color{212, 223, 235};
  QColor focus_color{0, 211, 203};
  QColor text_color{53, 64, 82};
  QColor frame_pen_color{212, 223, 235};
  int text_margin = 8;
  int corner_diameter = 7;  // device pixels
  QSize icon_size{16, 16};

  // Applies the fields: text area, colours, repaint.
  void Refresh();

 signals:
  void messagePosted(uint32_t message, quint64 wparam, qint64 lparam);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnTextChanged(const QString& text);
  void UpdateTextArea();
  void UpdateColours();
  bool IconVisible() const;
  QRect IconTarget() const;
  bool OverClickableIcon(const QPointF& pos) const;

  int control_id_ = 0;
  QString cue_text_;
  bool cue_shown_ = true;
  bool password_edit_ = false;
  EchoMode saved_echo_mode_ = QLineEdit::Password;
  QPixmap normal_icon_;
  QPixmap active_icon_;
  QRect icon_rect_;
};

}  // namespace veltrano::ui
