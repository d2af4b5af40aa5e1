// What the small modal message dialogs share: the white style-2 skin, no dragging, and a result
// that names the button that closed them (1 OK, 2 Cancel or the close button). Enter acts as OK,
// Escape as Cancel unless the dialog ignores it.
#pragma once

#include <QString>

#include "ui/skin/CSkinDialog.h"

namespace veltrano::ui {

class CImageButton;
class CVCenterStatic;

class CMessageDlgBase : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kResultOk = 1;
  static constexpr int kResultCancel = 2;

  CImageButton* Button(int id) const;
  CVCenterStatic* TextControl(int id) const;

  // Cancel, the close button and (unless ignored) Escape end with kResultCancel.
  void reject() override;

 protected:
  CMessageDlgBase(int template_id, uint32_t caption_flags, const QSize& size, QWidget* parent,
                  bool escape_closes);

  // A button `id` (1 OK, 2 Cancel) that ends the dialog with its id.
  CImageButton* AddButton(int id, const QString& caption, const QRect& rect, const QFont& font);
  // A centred plain text control `id`.
  CVCenterStatic* AddText(int id, const QString& text, const QRect& rect, const QFont& font,
                          const QColor& color);

  void keyPressEvent(QKeyEvent* event) override;
  // A message dialog is announced with its text when it appears.
  void showEvent(QShowEvent* event) override;

 private:
  bool escape_closes_;
};

}  // namespace veltrano::ui
