// Starting the client at sign-in to the desktop: the user's XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/ZORVIK.desktop" (default ~/.config). Its Exec line quotes the
// program path, so a path with spaces or quotes starts the right file.
#pragma once

#include <string>

namespace veltrano::ui {

class AutostartEntry {
 public:
  // The entry's path.
  static std::string Path();
  // On when the entry exists and is not marked hidden or disabled.
  static bool IsOn();
  // Writes (on) or removes (off) the entry for `program`. False with `error` (the call and its
  // error text) when the file could not be written or removed; removing a missing entry fails.
  static bool Set(bool on, const std::string& program, std::string* error);
  // `path` quoted for an Exec line (double quotes; ", `, $ and \ escaped, then \ doubled as
  // the desktop-entry string rules ask).
  static std::string QuoteExec(const std::string& path);
};

}  // namespace veltrano::ui
