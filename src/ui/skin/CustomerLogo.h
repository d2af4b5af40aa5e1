// The tenant's own logos, shown by the login window's header and the main window: the picture
// logo ("norda-round*.png") and the text logo ("logo*.png") downloaded at sign-in into the data
// directory's folder of the customer. They replace the built-in pictures only when the setting
// SupportCustomLogo is set and the file decodes as an image; anything else shows the built-in
// ones.
#pragma once

#include <QImage>
#include <QString>
#include <string>

class QLabel;
class QWidget;

namespace veltrano::ui {

class CustomerLogo {
 public:
  enum Kind { kPicture = 0, kText = 1 };

  // "norda-round15.png", "logo2x.png" ... for a scale index (0-4).
  static QString FileName(Kind kind, int scale_index);
  // A file name given by the server as a plain name in the logo folder: its last path part,
  // only when it is a PNG name of letters, digits, '.', '-' and '_' not starting with '.';
  // empty otherwise.
  static std::string PlainFileName(const std::string& server_name);
  // The data directory + "/" + the customer id (digits only); empty for an unusable id.
  static QString Folder(const std::string& customer_id);
  // The tenant's logo of `kind` for `scale`, or a null image when there is none to show.
  static QImage LoadCustom(Kind kind, double scale, const std::string& customer_id);
  // What the window shows: the tenant's logo, else the built-in picture (null when even that is
  // missing; logged).
  static QImage Load(Kind kind, double scale, const std::string& customer_id);
  // The login window: the tenant's picture logo centred on the header band of `header_height`
  // (named "customer-logo"); null, and nothing shown, when the tenant has none.
  static QLabel* ShowOnHeader(QWidget* window, int header_height, const std::string& customer_id);
};

}  // namespace veltrano::ui
