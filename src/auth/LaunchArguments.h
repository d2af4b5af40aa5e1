// What the desktop program was started with. Two forms mean something: the program's own
// restart after a forced log-out (first argument exactly "-logout", then its reasons, each a
// whole argument) and a "com.zorvik:" URL, which the desktop passes for a browser sign-in and
// which is only ever a redirect for a waiting sign-in. Anything else is a plain start: a web page
// can launch the URL with any text in it, so no word inside it may steer the start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

struct LaunchArguments {
  enum class Kind { kPlain, kRedirect, kRestart };
  Kind kind = Kind::kPlain;
  std::string redirect;              // kRedirect: the URL as given
  std::vector<std::string> reasons;  // kRestart: the arguments after "-logout" ("-kickoff", ...)
  std::string process_names;         // kRestart: what follows "-noprocess -name", space-joined
  size_t ignored = 0;                // kPlain: arguments that meant nothing

  // `reason` with its dash ("-kickoff"), compared with each reason exactly.
  bool HasReason(std::string_view reason) const;
  // "-logout" and the reasons (and "-name" with the names) as one line; empty unless kRestart.
  std::string RestartCommandLine() const;
  // What the log may say about the start: the restart line, "browser redirect" (never its
  // query: it carries the sign-in's code), or how many other arguments were ignored.
  std::string LogText() const;
};

// `arguments` without the program's own name.
LaunchArguments ParseLaunchArguments(const std::vector<std::string>& arguments);
// The same for a command line of space-separated words (the form a restart hands on).
LaunchArguments ParseLaunchCommandLine(const std::string& command_line);

}  // namespace veltrano
