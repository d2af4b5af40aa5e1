// The message bar: drops in at the top of the login window or the main window with an icon and
// one or two lines of text. Kinds 1 and 3 close themselves after 4 s; errors and warnings stay
// until closed or replaced. An owner shows at most one bar: Show() replaces the shown one, and
// a closing bar empties the owner's slot. It cannot be dragged; Enter and Escape do nothing.
#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

#include "ui/skin/CSkinDialog.h"

namespace veltrano::ui {

class CVCenterStatic;

class CDlgTopPrompt : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 406;
  static constexpr int kTimerAutoClose = 10019;
  static constexpr int kAutoCloseMs = 4000;

  enum Kind { kError = 0, kInformation = 1, kWarning = 2, kPlain = 3 };
  enum OwnerKind { kOwnerLogin = 0, kOwnerMain = 1 };

  // Built hidden as a child of `owner`; Open() lays it out and shows it. Most callers use Show().
  CDlgTopPrompt(QWidget* owner, const QString& text, int kind, int owner_kind);
  ~CDlgTopPrompt() override;

  // Closes the bar `owner` shows and opens a new one with `text` (plain text). Null without owner.
  static CDlgTopPrompt* Show(QWidget* owner, const QString& text, int kind, int owner_kind);
  // The bar in `owner`'s slot, null when none is shown.
  static CDlgTopPrompt* Current(const QWidget* owner);
  static void CloseCurrent(QWidget* owner);

  // The two-line rule: a text wider than `limit` breaks after the first space or "，" past its
  // middle whose first line is at least as wide as the rest ("line 1\nline 2"); without such a
  // place it stays one line. `width` measures a text in the bar's font.
  static QString BreakText(const QString& text, double limit,
                           const std::function<double(const QString&)>& width);
  // The shadow shows only over the main window, and only when the bar clears its left panel.
  static bool ShadowOn(int owner_kind, int owner_width, int bar_width);
  static QColor TextColor(int kind);

  // Measures, breaks the text, sizes and places the bar over its owner, shows it and starts the
  // self-close timer of kinds 1 and 3.
  void Open();

  int kind() const { return kind_; }
  // The text as given (before it was broken into lines).
  QString Text() const { return text_; }
  int ownerKind() const { return owner_kind_; }
  bool HasShadow() const { return shadow_; }
  CVCenterStatic* TextControl() const { return text_control_; }
  QRect IconRect() const { return icon_rect_; }

  // Closing (close button, timer, replacement) ends here: kills the timer, empties the owner's
  // slot and deletes the bar later.
  void done(int result) override;

 protected:
  void PaintForeground(QPainter& painter) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PaintShadow(QPainter& painter, double device_pixel);

  QWidget* owner_;
  QString text_;
  int kind_;
  int owner_kind_;
  bool shadow_ = false;
  bool closed_ = false;
  CVCenterStatic* text_control_ = nullptr;
  QPixmap icon_;
  QRect icon_rect_;
};

}  // namespace veltrano::ui
