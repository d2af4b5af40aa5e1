// The browser on a Linux desktop: "xdg-open" with the URL, or the program named by the
// environment variable VELTRANO_BROWSER, started the same way (program and URL as its only
// argument, no shell).
#pragma once

#include <chrono>

#include "platform/Browser.h"

namespace veltrano::platform {

inline constexpr char kBrowserVariable[] = "VELTRANO_BROWSER";

class XdgBrowser : public Browser {
 public:
  // How long OpenUrl waits for the opener to report a failure. Openers that keep running (some
  // start the browser in the foreground) count as started and are reaped in the background.
  static constexpr std::chrono::milliseconds kReportLimit{2000};

  // Only http and https URLs are opened: the URL comes from the server, and other schemes
  // (file:, custom handlers) or a leading "-" would let it start something else.
  bool OpenUrl(const std::string& url, std::string* error = nullptr) override;

  // The opener program: VELTRANO_BROWSER when set and not empty, else "xdg-open".
  static std::string OpenerProgram();
};

}  // namespace veltrano::platform
