/*
 * Manages the user's XDG autostart entry for the client. Path builds its location from the config
 * home. IsOn scans the file for the two lines that switch it off. Set either removes the file, or
 * writes a fresh entry to a temporary file and renames it over the final path. QuoteExec supplies
 * the Exec value, so the program path survives both the Exec quoting rules and the desktop-entry
 * string unescaping.
 */
#include "ui/main/AutostartEntry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltrano::ui {

namespace {

// XDG_CONFIG_HOME counts only when it is set and absolute; an empty or relative value falls back
// to $HOME/.config, and with HOME unset the result is "/.config".
std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

// Only trailing CR and spaces go, so lines from a file with CRLF endings still compare equal to
// the markers.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string AutostartEntry::Path() { return ConfigHome() + "/autostart/ZORVIK.desktop"; }

// A missing or unreadable file is off. A readable file, even an empty one, is on unless one whole
// line equals a marker; an indented marker is not recognised, since only the line's end is
// trimmed.
bool AutostartEntry::IsOn() {
  std::ifstream in(Path());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

// Example: a\b"c first becomes "a\\b\"c", then every backslash is doubled, giving "a\\\\b\\\"c".
std::string AutostartEntry::QuoteExec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The desktop-entry reader undoes one level of backslashes before the Exec rules apply.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool AutostartEntry::Set(bool on, const std::string& program, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path path = Path();
  std::error_code ec;
  if (!on) {
    // fs::remove returns false both for a missing file (ec stays clear) and for a real error, so
    // both are reported as failures.
    if (fs::remove(path, ec)) return true;
    if (error) *error = "remove: " + (ec ? ec.message() : std::string("the entry does not exist"));
    return false;
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    if (error) *error = "create_directories: " + ec.message();
    return false;
  }
  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nName=Zorvik\nComment=Zorvik client\nExec="
       << QuoteExec(program) << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Writing to "<entry>.tmp" and renaming it replaces the entry whole instead of rewriting it in
  // place.
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text.str();
    out.flush();
    // The check after flush catches a failed open as well as a failed write; errno gives the text.
    if (!out) {
      if (error) *error = std::string("write: ") + std::strerror(errno);
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    // The message is taken from ec before the cleanup remove reuses and overwrites ec.
    if (error) *error = "rename: " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace veltrano::ui
