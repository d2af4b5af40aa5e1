// A test "browser" for browser sign-in. The client opens URLs through the program named by
// VELTRANO_BROWSER; WriteTestBrowserScript makes a script for it that starts the current test
// binary as the browser. That process opens the URL as a desktop browser does (one GET with
// libcurl, redirects not followed), reads the Location of the answer and, for a
// "com.zorvik://" redirect, starts the built veltrano-cli with "redirect <location>" - what the
// desktop does for a URL of the client's scheme - and ends.
#pragma once

#include <string>
#include <vector>

namespace veltrano::testing {

struct BrowserVisit {
  long status = 0;       // HTTP status; 0 when the request failed
  std::string location;  // the Location header of the answer
  std::string error;     // transport error text
};

// One GET without following redirects; trusts VELTRANO_EXTRA_CA_FILE as the client does.
BrowserVisit FetchWithoutFollowing(const std::string& url);

// Runs the built veltrano-cli with `args` as its own process and returns its exit status
// (-1 when it could not be started or did not end within 30 s).
int RunVeltranoCli(const std::vector<std::string>& args);
// The same with `input` as its standard input; `output` receives its standard output.
int RunVeltranoCli(const std::vector<std::string>& args, const std::string& input,
                   std::string* output);

// How the test browser behaves.
enum class BrowserMode {
  kFollow,       // open the URL, hand the redirect to the client
  kForgedFirst,  // first hand over a redirect with a forged state and code, then follow
  kIdle,         // open nothing (the user never finishes in the browser)
  kFail,         // the opener fails (exit status 3, as xdg-open without a browser)
};

// Writes an executable script for VELTRANO_BROWSER into `dir`; returns its path. Modes kFollow
// and kForgedFirst append what they did to `report_path` as lines "key=value": "status",
// "location", "forged" and "redirect" (exit statuses of veltrano-cli).
std::string WriteTestBrowserScript(const std::string& dir, BrowserMode mode,
                                   const std::string& report_path = {});

}  // namespace veltrano::testing
