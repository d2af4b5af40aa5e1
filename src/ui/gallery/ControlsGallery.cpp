// Gallery items of the custom controls, each in the states that matter.
#include "ui/controls/CImageButton.h"
#include "ui/gallery/Gallery.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// A white backdrop so transparent parts of a control show as they do in a dialog.
QWidget* Backdrop(const QSize& size, const QColor& color = Qt::white) {
  auto* backdrop = new QWidget;
  backdrop->setAttribute(Qt::WA_StyledBackground, true);
  backdrop->setStyleSheet(QStringLiteral("background: %1").arg(color.name()));
  backdrop->resize(size);
  return backdrop;
}

QWidget* Button(const std::function<void(CImageButton&)>& setup) {
  QWidget* backdrop = Backdrop({180, 56});
  auto* button = new CImageButton(QStringLiteral("Login"), backdrop, 1);
  button->setGeometry(10, 10, 160, 36);
  button->setFont(DialogFont(15, 17));
  setup(*button);
  return backdrop;
}

}  // namespace

void AddControlsGalleryItems(QList<GalleryItem>& items) {
  items.append({"controls", "image-button-primary",
                [] { return Button([](CImageButton& b) { b.ApplyPrimaryLook(); }); }});
  items.append({"controls", "image-button-primary-disabled", [] {
                  return Button([](CImageButton& b) {
                    b.ApplyDisabledPrimaryLook();
                    b.setEnabled(false);
                  });
                }});
  items.append({"controls", "image-button-secondary",
                [] { return Button([](CImageButton& b) { b.ApplySecondaryLook(); }); }});
  items.append({"controls", "image-button-pressed", [] {
                  return Button([](CImageButton& b) {
                    b.ApplyPrimaryLook();
                    b.forced_pressed_look = true;
                  });
                }});
  items.append({"controls", "image-button-badge", [] {
                  return Button([](CImageButton& b) {
                    b.ApplySecondaryLook();
                    b.badge_shown = true;
                    b.badge_diameter = 8;
                  });
                }});
  items.append({"controls", "image-button-bottom-line", [] {
                  return Button([](CImageButton& b) {
                    b.bottom_line_mode = true;
                    b.bottom_line_gradient = true;
                    b.bottom_gradient_start = colors::kPrimaryStart;
                    b.bottom_gradient_end = QColor(10, 167, 201);
                    b.custom_text_color = true;
                    b.text_color = colors::kDarkText;
                  });
                }});
}

}  // namespace veltrano::ui
