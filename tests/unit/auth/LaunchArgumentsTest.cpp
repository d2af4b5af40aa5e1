// Launches a web page can make (a "com.zorvik:" URL with any text in it) against the program's
// own restart after a forced log-out: only the restart, with its reasons as whole arguments,
// says why a session ended, signs the old session out or blocks the automatic sign-in.
#include <gtest/gtest.h>

#include "ScopedPlatform.h"
#include "auth/LaunchArguments.h"
#include "auth/LoginStartup.h"
#include "auth/SignOut.h"

namespace veltrano {
namespace {

using Kind = LaunchArguments::Kind;

TEST(LaunchArgumentsTest, CraftedLaunchesSteerNothing) {
  testing::IsolatedFoundation world;
  struct Case {
    std::vector<std::string> arguments;
    Kind kind;
    const char* restart_line;  // what the login window is told
    uint32_t notice;           // its text id (0: none)
    bool blocks_sign_in;
    int sign_out_log_type;
  };
  const Case cases[] = {
      {{}, Kind::kPlain, "", 0, false, 1},
      // A web page's launches: redirects at most, never a reason.
      {{"com.zorvik://redirect?x=logout"}, Kind::kRedirect, "", 0, false, 1},
      {{"com.zorvik://redirect?noprocess&name=Pay%20us"}, Kind::kRedirect, "", 0, false, 1},
      {{"COM.ZORVIK://redirect?-logout -kickoff"}, Kind::kRedirect, "", 0, false, 1},
      {{"com.zorvik:-logout -invalidexpress"}, Kind::kRedirect, "", 0, false, 1},
      {{"com.zorvik://redirect?invalidVersion&invalidToken"}, Kind::kRedirect, "", 0, false, 1},
      // Reasons anywhere but after a first "-logout" count for nothing.
      {{"x", "-logout", "-noprocess"}, Kind::kPlain, "", 0, false, 1},
      {{"--logout", "-kickoff"}, Kind::kPlain, "", 0, false, 1},
      {{"-logout -noprocess"}, Kind::kPlain, "", 0, false, 1},
      // Reasons are whole arguments: a word that only contains one is not it.
      {{"-logout", "-kickoffx", "-noprocessing"},
       Kind::kRestart,
       "-logout -kickoffx -noprocessing",
       0,
       false,
       1},
      {{"-logout", "-noprocess", "-name", "-invalidToken", "-invalidexpress"},
       Kind::kRestart,
       "-logout -noprocess -name -invalidToken -invalidexpress",
       1239,
       true,
       2},
      // The program's own restarts.
      {{"-logout"}, Kind::kRestart, "-logout", 0, false, 1},
      {{"-logout", "-kickoff"}, Kind::kRestart, "-logout -kickoff", 0, false, 2},
      {{"-logout", "-invalidexpress"}, Kind::kRestart, "-logout -invalidexpress", 1283, true, 2},
      {{"-logout", "-noprocess", "-name", "a.exe", "b.exe"},
       Kind::kRestart,
       "-logout -noprocess -name a.exe b.exe",
       1239,
       true,
       2},
  };
  for (const Case& c : cases) {
    const std::string given = c.arguments.empty() ? "(none)" : c.arguments[0];
    SCOPED_TRACE(given);
    const LaunchArguments launch = ParseLaunchArguments(c.arguments);
    EXPECT_EQ(launch.kind, c.kind);
    EXPECT_EQ(launch.RestartCommandLine(), c.restart_line);
    // What the window does with what it was told.
    const RestartNotice notice = RestartNoticeFor(launch.RestartCommandLine());
    EXPECT_EQ(notice.text_id, c.notice);
    EXPECT_EQ(notice.blocks_sign_in, c.blocks_sign_in);
    EXPECT_EQ(IsRestartCommandLine(launch.RestartCommandLine()), c.kind == Kind::kRestart);
    EXPECT_EQ(SignOutLogType(launch.RestartCommandLine()), c.sign_out_log_type);
    // The window's own checks hold even when handed the raw text (a single argument that holds
    // a whole restart line is one only for the program's start, not as a line).
    const bool one_line = c.arguments.size() == 1 &&
                          c.arguments[0].find(' ') != std::string::npos && c.kind == Kind::kPlain;
    if (c.kind != Kind::kRestart && !one_line) {
      std::string raw;
      for (const std::string& a : c.arguments) raw += (raw.empty() ? "" : " ") + a;
      EXPECT_EQ(RestartNoticeFor(raw).text_id, 0u);
      EXPECT_FALSE(RestartNoticeFor(raw).blocks_sign_in);
      EXPECT_EQ(SignOutLogType(raw), 1);
    }
  }
  EXPECT_EQ(RestartNoticeFor("-logout -invalidToken").token_text_id, 221u);
  EXPECT_EQ(RestartNoticeFor("-logout -invalidAgentToken").token_text_id, 218u);
  EXPECT_EQ(RestartNoticeFor("-logout -noprocess -name a.exe b.exe").text.find("-logout"),
            std::string::npos);
}

TEST(LaunchArgumentsTest, TheLogNeverSeesARedirectsQuery) {
  const LaunchArguments redirect =
      ParseLaunchArguments({"com.zorvik://redirect?code=SECRETCODE&state=STATE1"});
  EXPECT_EQ(redirect.LogText(), "browser redirect");
  EXPECT_EQ(redirect.redirect, "com.zorvik://redirect?code=SECRETCODE&state=STATE1");
  EXPECT_EQ(ParseLaunchCommandLine("  com.zorvik://redirect?code=A B").redirect,
            "com.zorvik://redirect?code=A B");
  EXPECT_EQ(ParseLaunchArguments({"--token", "SECRET"}).LogText(), "2 unknown arguments ignored");
  EXPECT_EQ(ParseLaunchArguments({"-logout", "-kickoff"}).LogText(), "-logout -kickoff");
  EXPECT_EQ(ParseLaunchArguments({}).LogText(), "");
}

}  // namespace
}  // namespace veltrano
