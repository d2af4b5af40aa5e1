// veltrano --gallery DIR: renders every control in its states, every prompt and window at the
// five scales into PNG files, with an index.html that shows them side by side.
#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace veltrano::ui {

struct GalleryItem {
  QString group;  // "skin", "controls", "prompts", "login", "main" ...
  QString name;   // file name without extension, e.g. "image-button-hover"
  // Makes the widget to render, already in the state to show; the gallery owns and deletes it.
  std::function<QWidget*()> make;
};

// Each module adds its items.
void AddSkinGalleryItems(QList<GalleryItem>& items);
void AddControlsGalleryItems(QList<GalleryItem>& items);
void AddPromptsGalleryItems(QList<GalleryItem>& items);
void AddLoginGalleryItems(QList<GalleryItem>& items);
void AddMainGalleryItems(QList<GalleryItem>& items);
void AddBrandingGalleryItems(QList<GalleryItem>& items);
void AddUpgradeGalleryItems(QList<GalleryItem>& items);

QList<GalleryItem> AllGalleryItems();

// The parent run: one child process per scale, then index.html. Exit status 0 on success.
int RunGallery(const char* folder);
// One scale's run (QT_SCALE_FACTOR set by the parent): renders every item into `folder`.
int RenderGalleryAtCurrentScale(const QString& folder);

}  // namespace veltrano::ui
