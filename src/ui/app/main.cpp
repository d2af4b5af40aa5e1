// veltrano: the desktop program.
//   veltrano                       normal start
//   veltrano com.zorvik://redirect?...   (from the desktop) hands the redirect to the running copy
//   veltrano -logout -kickoff ...  start after a forced log-out (the login window says why)
//   veltrano --gallery DIR         renders every control, prompt and window to PNG files in DIR
#include <QApplication>
#include <QStringList>
#include <cstring>
#include <string>
#include <vector>

#include "ui/app/CVeltranoApp.h"
#include "ui/gallery/Gallery.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--gallery") == 0) return veltrano::ui::RunGallery(argv[2]);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZORVIK"));
  // Each argument stays whole: a URL from the desktop is one argument whatever it holds.
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1))
    arguments.push_back(argument.toStdString());
  veltrano::ui::CVeltranoApp veltrano_app(arguments);
  return veltrano_app.Run();
}
