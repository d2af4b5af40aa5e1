// The shipped text tables: English and Chinese must offer the same numbers, and each text must
// take the arguments its callers pass, in the same order, in both languages.
#include <gtest/gtest.h>
#include "build_paths.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {
namespace {

using Table = std::map<uint32_t, std::string>;

// Reads resources/texts/<name>.txt. Malformed lines, duplicate numbers and numbers out of order
// are failures: the loader would silently skip or overwrite them.
Table LoadTable(const std::string& name) {
  Table table;
  std::ifstream in(std::string(VELTRANO_SOURCE_DIR "/resources/texts/") + name + ".txt");
  EXPECT_TRUE(in.good()) << name;
  std::string line;
  int line_number = 0;
  uint32_t previous = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    const std::string number = line.substr(0, tab);
    if (tab == std::string::npos || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      ADD_FAILURE() << name << ".txt line " << line_number << " is not <number><TAB><text>";
      continue;
    }
    const auto id = static_cast<uint32_t>(std::stoul(number));
    EXPECT_GT(id, previous) << name << ".txt line " << line_number
                            << ": numbers must rise (sorted, no duplicates)";
    previous = id;
    table[id] = line.substr(tab + 1);
  }
  return table;
}

// The printf conversions of a text in order ("%s", "%08x", ...), as FormatText reads them.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() &&
           std::string_view("-+ #0123456789.").find(text[j]) != std::string_view::npos)
      ++j;
    while (j < text.size() && std::string_view("hlLzjtI").find(text[j]) != std::string_view::npos)
      ++j;
    out.emplace_back(text.substr(i, j < text.size() ? j - i + 1 : j - i));
    i = j;
  }
  return out;
}

TEST(NumberedTextTablesTest, ConversionsAreReadInOrderAndEscapedPercentSkipped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Conversions("Failed to call %s, error code %u"), (V{"%s", "%u"}));
  EXPECT_EQ(Conversions("error 0x%08x at %d%%"), (V{"%08x", "%d"}));
  EXPECT_EQ(Conversions("%llu bytes, %-5s|%.3f"), (V{"%llu", "%-5s", "%.3f"}));
  EXPECT_EQ(Conversions("100%% done"), V{});
}

TEST(NumberedTextTablesTest, EnglishAndChineseHoldTheSameNumbersAndArguments) {
  const Table en = LoadTable("en");
  const Table zh = LoadTable("zh");
  ASSERT_FALSE(en.empty());
  for (const auto& [id, text] : en) {
    auto it = zh.find(id);
    if (it == zh.end()) {
      ADD_FAILURE() << "text " << id << " is missing in zh.txt";
      continue;
    }
    EXPECT_EQ(Conversions(text), Conversions(it->second))
        << "text " << id << " takes other arguments in zh.txt:\n  en: " << text
        << "\n  zh: " << it->second;
    EXPECT_FALSE(it->second.empty()) << "text " << id << " is empty in zh.txt";
    EXPECT_FALSE(text.empty()) << "text " << id << " is empty in en.txt";
  }
  for (const auto& [id, text] : zh)
    EXPECT_TRUE(en.count(id)) << "text " << id << " is missing in en.txt";
}

}  // namespace
}  // namespace veltrano
