// Includes run downward only: platform, foundation, session, then engine and auth (which never
// include each other), diagnostics and upgrade (above both, never each other), api, and the two
// programs' folders ui and cli. Only ui includes Qt. The daemons' folders (helper, dispatch)
// stand on platform and foundation alone, and nothing includes them.
#include <gtest/gtest.h>
#include "build_paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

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

// "file: includes module/Header.h" for every include that does not run downward.
std::vector<std::string> LayeringViolations(const fs::path& src) {
  std::vector<std::string> found;
  for (const auto& [module, level] : Levels()) {
    if (!fs::is_directory(src / module)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(src / module)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        const std::string where = fs::relative(entry.path(), src).string() + ": " + line;
        const std::string target = IncludedName(line);
        if (target.empty()) continue;
        if (target[0] == '<') {
          if (module != "ui" && target.size() > 1 && target[1] == 'Q') found.push_back(where);
          continue;
        }
        const auto included = Levels().find(target.substr(0, target.find('/')));
        if (target.find('/') == std::string::npos || included == Levels().end() ||
            included->first == module)
          continue;
        if (included->second >= level || IsDaemon(included->first)) found.push_back(where);
      }
    }
  }
  return found;
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(IncludeLayeringTest, SourceTreeIncludesRunDownwardOnly) {
  const std::vector<std::string> violations =
      LayeringViolations(fs::path(VELTRANO_SOURCE_DIR) / "src");
  std::string list;
  for (const std::string& v : violations) list += v + "\n";
  EXPECT_TRUE(violations.empty()) << list;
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

}  // namespace
