/*
 * Checks how XdgBrowser hands a URL to the opener program named in kBrowserVariable. The fixture
 * saves and restores that variable around each test and writes small shell scripts to act as the
 * opener. One script records its arguments to a file, which the test polls. The cases cover the
 * URL arriving as one argument, the scheme check, reporting of start failures and exit codes, and
 * an opener that keeps running.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "TempDir.h"
#include "platform/linux/XdgBrowser.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

class XdgBrowserTest : public ::testing::Test {
 protected:
  // Remembers whether the variable was set, so that TearDown unsets it, rather than setting it
  // empty, when it was absent.
  void SetUp() override {
    const char* saved = std::getenv(kBrowserVariable);
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
  }
  void TearDown() override {
    if (had_)
      setenv(kBrowserVariable, saved_.c_str(), 1);
    else
      unsetenv(kBrowserVariable);
  }
  // A browser program made of `body`, named by VELTRANO_BROWSER.
  void UseBrowser(const std::string& body) {
    std::string path = dir_.File("browser.sh");
    testing::WriteFileBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    setenv(kBrowserVariable, path.c_str(), 1);
  }
  // What the recording browser wrote, once it has written it.
  std::string Recorded() {
    // Polls up to 200 times, 10 ms apart (about 2 s), because the opener runs in its own process.
    // An empty result means nothing was written.
    for (int i = 0; i < 200; ++i) {
      std::string text = testing::ReadFileBytes(dir_.File("args"));
      if (!text.empty()) return text;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  testing::TempDir dir_;
  bool had_ = false;
  std::string saved_;
};

TEST_F(XdgBrowserTest, TheUrlIsTheOpenersOnlyArgumentAndNoShellSeesIt) {
  // The script writes the argument count and then each argument, each followed by '|'.
  UseBrowser("printf '%s|' \"$#\" \"$@\" > '" + dir_.File("args") + "'\n");
  EXPECT_EQ(XdgBrowser::OpenerProgram(), dir_.File("browser.sh"));
  // The URL holds $(...), backticks, ';' and a space. The expected "1|url|" shows it arrives whole
  // as one argument, and the absent pwned file shows the $(...) was never run.
  const std::string url =
      "https://idp.example/a?x=$(touch " + dir_.File("pwned") + ")&y=`id`;z=1 2";
  std::string error;
  ASSERT_TRUE(XdgBrowser().OpenUrl(url, &error)) << error;
  EXPECT_EQ(Recorded(), "1|" + url + "|");
  struct stat st {};
  EXPECT_NE(stat(dir_.File("pwned").c_str(), &st), 0);
}

TEST_F(XdgBrowserTest, OnlyWebUrlsAreOpened) {
  UseBrowser("touch '" + dir_.File("args") + "'\n");
  // Only http and https pass, with the scheme matched without regard to case. A leading '-', an
  // embedded newline and an empty URL are all refused with the same error.
  for (const char* url : {"file:///etc/passwd", "-x https://idp.example/", "javascript:alert(1)",
                          "com.zorvik://redirect?code=1", "https://idp.example/\nsecond", ""}) {
    std::string error;
    EXPECT_FALSE(XdgBrowser().OpenUrl(url, &error)) << url;
    EXPECT_EQ(error, "not an http or https URL");
  }
  // Gives any opener that did start time to create args before the check that the file does not
  // exist.
  std::this_thread::sleep_for(50ms);
  struct stat st {};
  EXPECT_NE(stat(dir_.File("args").c_str(), &st), 0);  // never started
  EXPECT_TRUE(XdgBrowser().OpenUrl("HTTP://idp.example/", nullptr));
}

TEST_F(XdgBrowserTest, FailuresOfTheOpenerAreReported) {
  std::string error;
  setenv(kBrowserVariable, dir_.File("missing-browser").c_str(), 1);
  EXPECT_FALSE(XdgBrowser().OpenUrl("https://idp.example/", &error));
  EXPECT_NE(error.find("cannot start"), std::string::npos) << error;

  UseBrowser("exit 3\n");  // xdg-open's answer when no browser is installed
  EXPECT_FALSE(XdgBrowser().OpenUrl("https://idp.example/", &error));
  EXPECT_NE(error.find("exit status 3"), std::string::npos) << error;
}

// OpenUrl returns true while the opener is still sleeping, within kReportLimit plus a 2 s margin,
// instead of waiting for it to exit.
TEST_F(XdgBrowserTest, AnOpenerThatKeepsRunningCountsAsStarted) {
  UseBrowser("exec sleep 3\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(XdgBrowser().OpenUrl("https://idp.example/", nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - start, XdgBrowser::kReportLimit + 2s);
}

}  // namespace
}  // namespace veltrano::platform
