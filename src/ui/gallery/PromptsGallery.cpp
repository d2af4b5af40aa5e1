// Gallery items of the message bars, hint bubbles, overlay, retry panel and message dialogs.
#include "ui/gallery/Gallery.h"

namespace veltrano::ui {

void AddPromptsGalleryItems(QList<GalleryItem>& items) {}

}  // namespace veltrano::ui
