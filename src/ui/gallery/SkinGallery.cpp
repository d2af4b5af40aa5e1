// Gallery items of the skinned windows: one sample window of each background style with its
// caption buttons.
#include <QLabel>

#include "ui/controls/PlainText.h"
#include "ui/gallery/Gallery.h"
#include "ui/skin/CSkinDialog.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

// Builds a parentless, unshown skinned window of the given style and caption buttons, with a
// caption label in its body. The label goes to x 190 for the main style and x 20 otherwise, and to
// y 115 for the header style and y 40 otherwise; the header style therefore lands at (20, 115).
QWidget* SampleWindow(int style, uint32_t flags, const QSize& size, const QString& caption) {
  auto* dialog = new CSkinDialog(0, style, flags, nullptr);
  dialog->resize(size);
  auto* label = new QLabel(caption, dialog);
  ShowAsPlainText(label);
  label->setFont(DialogFont(14, 16));
  label->setStyleSheet(QStringLiteral("color: rgb(53,64,82); background: transparent"));
  label->move(style == kSkinMain ? 190 : 20, style == kSkinHeader ? 115 : 40);
  // The label is sized after its font and text are set, so it fits the whole caption.
  label->adjustSize();
  return dialog;
}

}  // namespace

// One item per background style, 0 through 4, each with the caption buttons that style's sample
// uses.
void AddSkinGalleryItems(QList<GalleryItem>& items) {
  items.append({"skin", "style0-main", [] {
                  return SampleWindow(kSkinMain,
                                      kCaptionClose | kCaptionMinimize | kCaptionSettings,
                                      {520, 300}, QStringLiteral("Style 0: main window"));
                }});
  items.append({"skin", "style1-header", [] {
                  return SampleWindow(kSkinHeader, kCaptionCloseSecond | kCaptionMinimize,
                                      {400, 260}, QStringLiteral("Style 1: login window"));
                }});
  items.append({"skin", "style2-form", [] {
                  return SampleWindow(kSkinForm, kCaptionClose | kCaptionWindowIcon, {320, 160},
                                      QStringLiteral("Style 2: message dialog"));
                }});
  items.append({"skin", "style3-fixed", [] {
                  return SampleWindow(kSkinFixed, kCaptionClose, {320, 160},
                                      QStringLiteral("Style 3: cannot be dragged"));
                }});
  items.append({"skin", "style4-plain", [] {
                  return SampleWindow(kSkinPlain, kCaptionClose | kCaptionWindowIcon, {320, 160},
                                      QStringLiteral("Style 4: plain"));
                }});
}

}  // namespace veltrano::ui
