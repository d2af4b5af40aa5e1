/*
 * Keeps the UI language in an atomic, and the active message table behind a mutex-guarded shared
 * pointer. SelectMessageModule parses the first "<name>.txt" it can open into a number-to-text map
 * and swaps that map in. LoadNumberedText copies the pointer under the lock and looks up the
 * number without it, so a swap during a lookup keeps the old table alive until the lookup ends.
 */
#include "foundation/NumberedTexts.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "build_config.h"

namespace veltrano {

namespace {

std::atomic<uint32_t> g_ui_language{0};

using TextTable = std::map<uint32_t, std::string>;

std::mutex g_table_mutex;
// Replaced whole and never edited in place; null until a module is selected, so before then every
// lookup gives nullopt.
std::shared_ptr<const TextTable> g_table;  // the message module

std::string ExecutableFolder() {
  char buffer[4096];
  // One byte is held back, and readlink writes no terminator, hence the explicit length. On
  // failure the result is empty and that folder is skipped.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only these two are escapes: any other backslash is copied, and a backslash cannot escape
    // itself, so backslash, backslash, n becomes a backslash and a line feed.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
      out += text[i + 1] == 'n' ? '\n' : '\t';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::shared_ptr<TextTable> ReadTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  auto table = std::make_shared<TextTable>();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    char* end = nullptr;
    // The number must run exactly up to the tab: in "12x<TAB>hi" strtoul stops at 'x' and the line
    // is skipped.
    unsigned long id = std::strtoul(line.c_str(), &end, 10);
    if (end != line.c_str() + tab) continue;
    std::string text = line.substr(tab + 1);
    // Drops the carriage return of CRLF files; a later line with the same number replaces an
    // earlier one.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    (*table)[static_cast<uint32_t>(id)] = Unescape(text);
  }
  return table;
}

}  // namespace

void SetUiLanguage(uint32_t lang_id) { g_ui_language = lang_id; }

uint32_t UiLanguage() { return g_ui_language; }

const char* UiLanguageParam() { return UiLanguage() == kLangChineseSimplified ? "zh" : "en"; }

bool SelectMessageModule(const std::string& module) {
  std::string name = module.empty() ? UiLanguageParam() : module;
  // A module is a plain table name, never a path.
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  std::vector<std::string> folders;
  // Folders are tried in this order and the first file that opens wins, so the environment folder
  // overrides the installed tables.
  if (const char* dir = std::getenv("VELTRANO_TEXTS_DIR"); dir && *dir) folders.emplace_back(dir);
  if (std::string exe = ExecutableFolder(); !exe.empty())
    folders.push_back(exe + "/../share/veltrano/texts");
  // A host program of the library lives anywhere: the installed texts are found by their own path.
  folders.emplace_back(VELTRANO_INSTALL_DATA_DIR "/texts");
  folders.emplace_back(VELTRANO_BUILD_TEXTS_DIR);
  for (const auto& folder : folders) {
    if (auto table = ReadTable(folder + "/" + name + ".txt")) {
      std::lock_guard lock(g_table_mutex);
      g_table = std::move(table);
      return true;
    }
  }
  // The previously selected table stays in use.
  return false;
}

std::optional<std::string> LoadNumberedText(uint32_t id) {
  std::shared_ptr<const TextTable> table;
  {
    std::lock_guard lock(g_table_mutex);
    table = g_table;
  }
  if (!table) return std::nullopt;
  auto it = table->find(id);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

}  // namespace veltrano
