// The orchestrator's error-text tables (English and Chinese) and the codes that mean "client
// version too low", as last downloaded. The download and the settings cache are registered by
// the resource loader (auth/ErrorResourceLoader.h); until one is registered the tables stay as they
// are (empty at start).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace veltrano {

struct ErrorResourceTables {
  std::map<int, std::string> english;
  std::map<int, std::string> chinese;
  std::set<int> version_too_low;
};

void SetErrorResourceTables(ErrorResourceTables tables);
ErrorResourceTables CurrentErrorResourceTables();

// The text for `code` in the table of the language; a code below the table's smallest code is
// not looked up.
std::optional<std::string> LookupErrorResource(int code, bool chinese);
bool IsVersionTooLow(int code);

// Called with an answer's "errorResourceVersion" and "errorResourceDownloadUrl" when the
// cached tables are stale or empty.
using ErrorResourceRefresher =
    std::function<void(const std::string& version, const std::string& url)>;
void SetErrorResourceRefresher(ErrorResourceRefresher refresher);
void RefreshErrorResources(const std::string& version, const std::string& url);

}  // namespace veltrano
