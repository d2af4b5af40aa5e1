/*
 * Turns the program's start arguments, given as a vector or as one command line, into one of three
 * forms: a URL with the scheme, kept whole as a redirect; a restart led by exactly the restart
 * word, with its reasons and an optional names tail; or a plain start that only counts what it
 * ignored. A restart can be rebuilt into a command line and summed up for the log. The
 * command-line parser splits on spaces and tabs, then hands the words to the vector parser.
 */
#include "auth/LaunchArguments.h"

#include <strings.h>

#include <algorithm>

namespace veltrano {

namespace {

constexpr char kRestartWord[] = "-logout";
constexpr char kNamesWord[] = "-name";
constexpr char kScheme[] = "com.zorvik:";

bool StartsWithScheme(const std::string& text) {
  // The scheme is compared without case and only as a prefix; sizeof minus one drops the closing
  // NUL.
  return text.size() >= sizeof(kScheme) - 1 &&
         strncasecmp(text.c_str(), kScheme, sizeof(kScheme) - 1) == 0;
}

std::string Join(std::vector<std::string>::const_iterator first,
                 std::vector<std::string>::const_iterator last) {
  std::string text;
  // Words get single spaces between them and none in front: {"a","b"} gives "a b", and an empty
  // range gives "".
  for (auto it = first; it != last; ++it) text += (text.empty() ? "" : " ") + *it;
  return text;
}

}  // namespace

bool LaunchArguments::HasReason(std::string_view reason) const {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

std::string LaunchArguments::RestartCommandLine() const {
  if (kind != Kind::kRestart) return {};
  std::string line = kRestartWord;
  for (const std::string& reason : reasons) line += " " + reason;
  // The names are added only with the "-noprocess" reason, so a names tail parsed without that
  // reason is left out of the rebuilt line.
  if (HasReason("-noprocess")) line += std::string(" ") + kNamesWord + " " + process_names;
  return line;
}

std::string LaunchArguments::LogText() const {
  switch (kind) {
    case Kind::kRedirect:
      return "browser redirect";
    case Kind::kRestart:
      return RestartCommandLine();
    case Kind::kPlain:
      break;
  }
  return ignored == 0 ? std::string() : std::to_string(ignored) + " unknown arguments ignored";
}

LaunchArguments ParseLaunchArguments(const std::vector<std::string>& arguments) {
  LaunchArguments launch;
  if (arguments.empty()) return launch;
  if (StartsWithScheme(arguments[0])) {
    launch.kind = LaunchArguments::Kind::kRedirect;
    launch.redirect = arguments[0];
    return launch;
  }
  if (arguments[0] != kRestartWord) {
    // The first word must equal the restart word exactly: {"-logoutx", "y"} is a plain start with
    // 2 ignored.
    launch.ignored = arguments.size();
    return launch;
  }
  launch.kind = LaunchArguments::Kind::kRestart;
  // {"-logout","-noprocess","-name","a","b"} gives the reasons {"-noprocess"} and the names "a b".
  auto names = std::find(arguments.begin() + 1, arguments.end(), kNamesWord);
  launch.reasons.assign(arguments.begin() + 1, names);
  if (names != arguments.end()) launch.process_names = Join(names + 1, arguments.end());
  return launch;
}

LaunchArguments ParseLaunchCommandLine(const std::string& command_line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < command_line.size()) {
    const size_t start = command_line.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    // find_first_of returns npos after the last word, and min turns that into the string's end.
    const size_t end = std::min(command_line.find_first_of(" \t", start), command_line.size());
    words.push_back(command_line.substr(start, end - start));
    at = end;
  }
  // A URL is one argument even when it holds spaces.
  if (!words.empty() && StartsWithScheme(words[0]))
    return ParseLaunchArguments({command_line.substr(command_line.find_first_not_of(" \t"))});
  // Restarts and plain starts use the split words, so an argument holding spaces becomes several
  // words here.
  return ParseLaunchArguments(words);
}

}  // namespace veltrano
