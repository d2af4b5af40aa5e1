// Includes run downward only: platform, foundation, session, then engine and auth (which never
// include each other), diagnostics and upgrade (above both, never each other), api, and the two
// programs' folders ui and cli. Only ui includes Qt. The daemons' folders (helper, dispatch)
// stand on platform and foundation alone, and nothing includes them.
//
// Inside ui the folders run downward the same way: start-up (app) and the gallery on top (they
// may include each other), the windows (login, main; neither includes the other), the windows
// they show (notices, upgrade), then the toolkit: prompts, controls and skin at the bottom.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "build_paths.h"

namespace fs = std::filesystem;

namespace {

const std::map<std::string, int>& Levels() {
  static const std::map<std::string, int> levels = {
      {"platform", 0}, {"foundation", 1},  {"session", 2}, {"engine", 3},
      {"auth", 3},     {"diagnostics", 4}, {"upgrade", 4}, {"api", 5},
      {"ui", 6},       {"cli", 6},         {"helper", 2},  {"dispatch", 2}};
  return levels;
}

bool IsDaemon(const std::string& module) { return module == "helper" || module == "dispatch"; }

const std::map<std::string, int>& UiLevels() {
  static const std::map<std::string, int> levels = {
      {"skin", 0},  {"controls", 1}, {"prompts", 2}, {"notices", 3}, {"upgrade", 3},
      {"login", 4}, {"main", 4},     {"app", 5},     {"gallery", 5}};
  return levels;
}

// The one pair of ui folders on a level that include each other: start-up runs the gallery, and
// the gallery renders with the program's start-up settings.
bool MayIncludeSideways(const std::string& folder, const std::string& included) {
  return (folder == "app" && included == "gallery") || (folder == "gallery" && included == "app");
}

// The name an include line names ("engine/X.h", or "<QWidget>" with its bracket), else empty.
std::string IncludedName(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos) return {};
  if (line[i] == '<') return line.substr(i, line.find('>', i) - i);
  if (line[i] != '"') return {};
  const size_t end = line.find('"', i + 1);
  return end == std::string::npos ? std::string() : line.substr(i + 1, end - i - 1);
}

// Calls visit(file, line, included name) for every include of the sources under `folder`, the
// file named relative to `src`.
template <typename Visit>
void ForEachInclude(const fs::path& src, const fs::path& folder, Visit visit) {
  if (!fs::is_directory(folder)) return;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const fs::path file = fs::relative(entry.path(), src);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string target = IncludedName(line);
      if (!target.empty()) visit(file, line, target);
    }
  }
}

// "file: includes module/Header.h" for every include that does not run downward.
std::vector<std::string> LayeringViolations(const fs::path& src) {
  std::vector<std::string> found;
  for (const auto& [module, level] : Levels()) {
    ForEachInclude(src, src / module,
                   [&, &module = module, level = level](
                       const fs::path& file, const std::string& line, const std::string& target) {
                     const std::string where = file.string() + ": " + line;
                     if (target[0] == '<') {
                       if (module != "ui" && target.size() > 1 && target[1] == 'Q')
                         found.push_back(where);
                       return;
                     }
                     const auto included = Levels().find(target.substr(0, target.find('/')));
                     if (target.find('/') == std::string::npos || included == Levels().end() ||
                         included->first == module)
                       return;
                     if (included->second >= level || IsDaemon(included->first))
                       found.push_back(where);
                   });
  }
  return found;
}

// The same inside src/ui for the includes "ui/<folder>/...": an include of a folder on the same
// level or above, and any file or include of a folder without a level (a new folder gets one
// before it is used).
std::vector<std::string> UiFolderViolations(const fs::path& src) {
  std::vector<std::string> found;
  ForEachInclude(src, src / "ui",
                 [&](const fs::path& file, const std::string& line, const std::string& target) {
                   if (target.rfind("ui/", 0) != 0) return;
                   // "ui/<folder>/..." of the file and of the include.
                   const fs::path in_ui = file.lexically_relative("ui");
                   const std::string folder =
                       std::next(in_ui.begin()) == in_ui.end() ? "" : in_ui.begin()->string();
                   const size_t end = target.find('/', 3);
                   const std::string included =
                       end == std::string::npos ? "" : target.substr(3, end - 3);
                   if (!included.empty() && included == folder) return;
                   const auto own = UiLevels().find(folder);
                   const auto other = UiLevels().find(included);
                   if (own == UiLevels().end() || other == UiLevels().end() ||
                       (other->second >= own->second && !MayIncludeSideways(folder, included)))
                     found.push_back(file.string() + ": " + line);
                 });
  return found;
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(IncludeLayeringTest, SourceTreeIncludesRunDownwardOnly) {
  const fs::path src = fs::path(VELTRANO_SOURCE_DIR) / "src";
  const std::vector<std::string> modules = LayeringViolations(src);
  EXPECT_TRUE(modules.empty()) << Lines(modules);
  const std::vector<std::string> ui_folders = UiFolderViolations(src);
  EXPECT_TRUE(ui_folders.empty()) << Lines(ui_folders);
}

TEST(IncludeLayeringTest, FlagsUpwardSidewaysAndQtIncludes) {
  veltrano::testing::TempDir dir;
  const fs::path src = dir.path();
  WriteFile(src / "engine/A.cpp",
            "#include \"engine/A.h\"\n#include \"session/B.h\"\n#include \"auth/Login.h\"\n");
  WriteFile(src / "session/B.cpp", "#include \"engine/EngineState.h\"\n");
  WriteFile(src / "upgrade/C.cpp", "#include \"engine/EndSession.h\"\n#include <QString>\n");
  WriteFile(src / "ui/D.cpp", "#include <QWidget>\n#include \"cli/Prompt.h\"\n");
  WriteFile(src / "helper/E.cpp",
            "#include \"platform/linux/RouteTable.h\"\n#include \"foundation/JsonText.h\"\n"
            "#include \"session/HostRoutes.h\"\n#include \"dispatch/Tunnel.h\"\n");
  WriteFile(src / "api/F.cpp", "#include \"helper/HelperWire.h\"\n");
  const std::vector<std::string> expected = {
      "api/F.cpp: #include \"helper/HelperWire.h\"",
      "engine/A.cpp: #include \"auth/Login.h\"",
      "helper/E.cpp: #include \"dispatch/Tunnel.h\"",
      "helper/E.cpp: #include \"session/HostRoutes.h\"",
      "session/B.cpp: #include \"engine/EngineState.h\"",
      "ui/D.cpp: #include \"cli/Prompt.h\"",
      "upgrade/C.cpp: #include <QString>",
  };
  std::vector<std::string> found = LayeringViolations(src);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

TEST(IncludeLayeringTest, FlagsUiFolderIncludesThatDoNotRunDownward) {
  veltrano::testing::TempDir dir;
  const fs::path src = dir.path();
  // Downward, inside one folder, other modules, and start-up with the gallery: all fine.
  WriteFile(src / "ui/login/CLoginDlg.cpp",
            "#include \"ui/login/LoginPageParts.h\"\n#include \"ui/upgrade/CCheckUpgradeDlg.h\"\n"
            "#include \"ui/notices/NoticePresenter.h\"\n#include \"ui/skin/UiStyle.h\"\n"
            "#include \"upgrade/UpgradeCheck.h\"\n#include <QLabel>\n"
            "#include \"ui/main/CustomerLogo.h\"\n");
  WriteFile(src / "ui/app/main.cpp", "#include \"ui/gallery/Gallery.h\"\n");
  WriteFile(src / "ui/gallery/Gallery.cpp",
            "#include \"ui/app/CVeltranoApp.h\"\n#include \"ui/main/CMainDlg.h\"\n");
  // Upward, between the windows, between the dialogs they show, and folders without a level.
  WriteFile(src / "ui/skin/CSkinDialog.cpp",
            "#include \"ui/skin/CSkinDialog.h\"\n#include \"ui/controls/CImageButton.h\"\n");
  WriteFile(src / "ui/main/CMainDlg.cpp",
            "#include \"ui/app/QtMessageSink.h\"\n#include \"ui/login/CPrivacyPolicyDlg.h\"\n");
  WriteFile(src / "ui/notices/NoticePresenter.cpp", "#include \"ui/upgrade/CDlgDownloading.h\"\n");
  WriteFile(src / "ui/prompts/CLayerDlg.h", "#include \"ui/branding/Logo.h\"\n");
  WriteFile(src / "ui/branding/Logo.cpp", "#include \"ui/skin/UiStyle.h\"\n");
  const std::vector<std::string> expected = {
      "ui/branding/Logo.cpp: #include \"ui/skin/UiStyle.h\"",
      "ui/login/CLoginDlg.cpp: #include \"ui/main/CustomerLogo.h\"",
      "ui/main/CMainDlg.cpp: #include \"ui/app/QtMessageSink.h\"",
      "ui/main/CMainDlg.cpp: #include \"ui/login/CPrivacyPolicyDlg.h\"",
      "ui/notices/NoticePresenter.cpp: #include \"ui/upgrade/CDlgDownloading.h\"",
      "ui/prompts/CLayerDlg.h: #include \"ui/branding/Logo.h\"",
      "ui/skin/CSkinDialog.cpp: #include \"ui/controls/CImageButton.h\"",
  };
  std::vector<std::string> found = UiFolderViolations(src);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
